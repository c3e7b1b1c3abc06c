/*
 * Tests the project's JSON helpers: ParseJson's depth limit and rejection of trailing input,
 * ParseFirstJsonValue's tolerance of it, key order, invalid UTF-8 in DumpJson, EscapeHtmlChars,
 * and AppendJsonString agreeing with DumpJson byte for byte. Error texts are checked for the
 * Russian prefix and for not leaking the library's own exception text.
 */
#include "common/json.h"

#include <string>

#include <gtest/gtest.h>

namespace qzv {
namespace {

// nested(3) is "[[[]]]": depth arrays, each inside the one before.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ParseJson, AcceptsTheDepthLimitAndRefusesOneLevelMore) {
  // Exactly kMaxJsonDepth levels parse; one more is refused with a message naming the limit of
  // 10000.
  EXPECT_TRUE(ParseJson(nested(kMaxJsonDepth)).has_value());
  auto deeper = ParseJson(nested(kMaxJsonDepth + 1));
  ASSERT_FALSE(deeper.has_value());
  EXPECT_EQ(deeper.error().text, "некорректный JSON: вложенность глубже 10000 уровней");
  // Unclosed brackets far beyond the limit are refused without building them.
  EXPECT_FALSE(ParseJson(std::string(1'000'000, '[')).has_value());
}

TEST(ParseJson, RefusesTrailingCharactersButTheFirstValueReaderIgnoresThem) {
  // Empty and whitespace-only input are refused like trailing text; each message must start with
  // the Russian prefix and must not contain "[json.exception".
  for (const char* text : {"{} x", "{}{}", "", "  ", "{\"a\":}"}) {
    auto whole = ParseJson(text);
    ASSERT_FALSE(whole.has_value()) << text;
    EXPECT_TRUE(whole.error().text.starts_with("некорректный JSON: ")) << whole.error().text;
    EXPECT_EQ(whole.error().text.find("[json.exception"), std::string::npos) << whole.error().text;
  }
  // ParseFirstJsonValue stops after the first complete value, so " trailing" is not an error here.
  auto first = ParseFirstJsonValue("{\"a\":1} trailing");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)["a"], 1);
}

TEST(ParseJson, KeepsKeyOrder) {
  auto doc = ParseJson(R"({"z":1,"a":2,"m":3})");
  ASSERT_TRUE(doc.has_value());
  // DumpJson's compact output keeps the insertion order z, a, m rather than sorting the keys.
  EXPECT_EQ(DumpJson(*doc), R"({"z":1,"a":2,"m":3})");
}

TEST(DumpJson, ReplacesInvalidUtf8InsteadOfThrowing) {
  Json value = std::string("a\xff" "b");
  // The invalid byte is written as U+FFFD (EF BF BD in UTF-8) instead of throwing.
  EXPECT_EQ(DumpJson(value), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(EscapeHtmlChars, EscapesOnlyTheThreeCharacters) {
  Json value = {{"k", "<a & b>"}};
  EXPECT_EQ(EscapeHtmlChars(DumpJson(value)), R"({"k":"\u003ca \u0026 b\u003e"})");
  for (std::string_view text : {"", "plain", "<<>>&&", "<", "a&", "&b", "\u00e9 <é>"}) {
    std::string expected;
    for (char c : text) {
      expected += c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : c == '&' ? "\\u0026" : std::string(1, c);
    }
    EXPECT_EQ(EscapeHtmlChars(text), expected) << text;
  }
}

// Text written straight into a document must read exactly as the library writes it.
TEST(AppendJsonString, WritesWhatTheLibraryWrites) {
  const std::initializer_list<std::string> texts = {
      "", "switch_1", "Лампа", "a\"b", "back\\slash", "tab\tnew\nline", std::string("nul\0x", 5), "\x1f\x7f",
      "bad\xff" "utf8", "\xe2\x82", "</script>", "日本 🙂", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80",
      "\xf4\x90\x80\x80", "\xf0\x9f\x99", "\xc2\x80\xdf\xbf\xef\xbf\xbf\xf4\x8f\xbf\xbf", "ё\x80"};
  for (const std::string& text : texts) {
    std::string out = "[";
    AppendJsonString(out, text);
    // AppendJsonString must append after the existing "[" and produce exactly DumpJson's text,
    // including for control characters, an embedded NUL and byte sequences that are not valid
    // UTF-8.
    EXPECT_EQ(out, "[" + DumpJson(Json(text))) << text;
  }
}

}  // namespace
}  // namespace qzv
