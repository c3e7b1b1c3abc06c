#include "common/json.h"

#include <algorithm>
#include <array>
#include <utility>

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
  AppendHtmlEscaped(out, dumped);
  return out;
}

void AppendHtmlEscaped(std::string& out, std::string_view dumped) {
  // Megabytes of a device list hold few or none of these characters: each is
  // looked for with memchr, which scans many bytes at a time, and the runs
  // between them go in whole.
  constexpr std::array<std::pair<char, std::string_view>, 3> kEscapes = {
      {{'<', "\\u003c"}, {'>', "\\u003e"}, {'&', "\\u0026"}}};
  std::array<size_t, 3> next;
  for (size_t i = 0; i < kEscapes.size(); ++i) next[i] = dumped.find(kEscapes[i].first);
  size_t run = 0;
  for (;;) {
    size_t which = std::ranges::min_element(next) - next.begin();
    size_t at = next[which];
    if (at == std::string_view::npos) break;
    out.append(dumped.substr(run, at - run));
    out.append(kEscapes[which].second);
    run = at + 1;
    next[which] = dumped.find(kEscapes[which].first, run);
  }
  out.append(dumped.substr(run));
}

}  // namespace qzv
