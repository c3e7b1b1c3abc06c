#include "common/json.h"

#include <algorithm>

#include "common/json_sax.h"

namespace qzv {
namespace {

Result<Json> parse(std::string_view text, bool wholeText) {
  Json result;
  nlohmann::detail::json_sax_dom_parser<Json> dom(result, false);
  if (auto parsed = SaxParseJson(text, dom, wholeText); !parsed) return std::unexpected(std::move(parsed.error()));
  return result;
}

}  // namespace

Result<Json> ParseJson(std::string_view text) { return parse(text, true); }

Result<Json> ParseFirstJsonValue(std::string_view text) { return parse(text, false); }

std::string DumpJson(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

void AppendJsonString(std::string& out, std::string_view text) {
  // Printable ASCII other than the quote and the backslash stands as it is;
  // anything else is left to the library, which knows the escapes and the
  // replacement of invalid UTF-8.
  bool plain = std::ranges::all_of(text, [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
  });
  if (plain) {
    out += '"';
    out += text;
    out += '"';
  } else {
    out += DumpJson(Json(text));
  }
}

std::string EscapeHtmlChars(std::string_view dumped) {
  std::string out;
  out.reserve(dumped.size());
  // Runs without these characters, which are nearly all of a document, go in whole.
  size_t run = 0;
  for (size_t i = 0; i < dumped.size(); ++i) {
    std::string_view escaped;
    switch (dumped[i]) {
      case '<': escaped = "\\u003c"; break;
      case '>': escaped = "\\u003e"; break;
      case '&': escaped = "\\u0026"; break;
      default: continue;
    }
    out.append(dumped.substr(run, i - run));
    out.append(escaped);
    run = i + 1;
  }
  out.append(dumped.substr(run));
  return out;
}

}  // namespace qzv
