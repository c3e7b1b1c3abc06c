#include "web/json_reply.h"

namespace qzv::web {

void setHeader(httplib::Response& res, const std::string& name, const std::string& value) {
  res.headers.erase(name);
  res.set_header(name, value);
}

void writeJSON(httplib::Response& res, int status, const Json& value) {
  res.status = status;
  res.set_content(EscapeHtmlChars(DumpJson(value)) + "\n", "application/json; charset=utf-8");
}

void writeErr(httplib::Response& res, int status, const std::string& text) {
  writeJSON(res, status, Json{{"error", text}});
}

}  // namespace qzv::web
