#include "web/json_reply.h"

namespace qzv::web {

void writeJSON(Response& res, int status, const Json& value) { writeJSONText(res, status, DumpJson(value)); }

void writeJSONText(Response& res, int status, std::string_view json) {
  res.Status = status;
  std::string body;
  body.reserve(json.size() + 1);  // room for the line feed too: no second copy
  AppendHtmlEscaped(body, json);
  body += '\n';
  res.SetContent(std::move(body), "application/json; charset=utf-8");
}

void writeErr(Response& res, int status, const std::string& text) {
  writeJSON(res, status, Json{{"error", text}});
}

}  // namespace qzv::web
