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

namespace {

// Whether `text` is well-formed UTF-8 without control characters, quotes or
// backslashes: then the library writes it as it is. Strict (no overlong
// forms, surrogates or code points past U+10FFFF), so that nothing the
// library would replace passes.
bool standsAsItIs(std::string_view text) {
  const auto* byte = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = byte + text.size();
  while (byte < end) {
    unsigned char lead = *byte;
    if (lead < 0x80) {
      if (lead < 0x20 || lead == '"' || lead == '\\') return false;
      ++byte;
      continue;
    }
    int length = lead >= 0xC2 && lead <= 0xDF   ? 2
                 : lead >= 0xE0 && lead <= 0xEF ? 3
                 : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                : 0;
    if (length == 0 || end - byte < length) return false;
    // The second byte's range depends on the lead byte; the rest are 0x80..0xBF.
    unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (byte[1] < low || byte[1] > high) return false;
    for (int i = 2; i < length; ++i) {
      if (byte[i] < 0x80 || byte[i] > 0xBF) return false;
    }
    byte += length;
  }
  return true;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  // Anything else is left to the library, which knows the escapes and the
  // replacement of invalid UTF-8.
  if (standsAsItIs(text)) {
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
