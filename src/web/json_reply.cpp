#include "web/json_reply.h"

namespace qzv::web {

void writeJSON(Response& res, int status, const Json& value) {
  res.Status = status;
  res.SetContent(EscapeHtmlChars(DumpJson(value)) + "\n", "application/json; charset=utf-8");
}

void writeErr(Response& res, int status, const std::string& text) {
  writeJSON(res, status, Json{{"error", text}});
}

}  // namespace qzv::web
