/*
 * Tests the text helpers in common/text: TrimSpace with Unicode white space, UnicodeLower across
 * scripts and on invalid bytes, OneLine's blanking of control characters, and OsErrorText's
 * Russian messages.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace qzv {
namespace {

TEST(TrimSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"  \t\r\n", ""},
      {" a b ", "a b"},
      {"\u00A0\u3000host\u2003\u0085", "host"},
      {"\u00A0", ""},
      {"Мастер", "Мастер"},
      {" Ж\u202F", "Ж"},
      {"x\u200B", "x\u200B"},  // zero-width space is not white space
  };
  // Trimming removes Unicode white space such as no-break and ideographic spaces at either end
  // only; the inner space in "a b" stays.
  for (const auto& c : cases) {
    EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
  }
}

TEST(UnicodeLower, LowersEveryScriptAndKeepsInvalidBytes) {
  EXPECT_EQ(UnicodeLower("Состояние ÉTAT State"), "состояние état state");
  EXPECT_EQ(UnicodeLower("ΣΩ Ё 1_X"), "σω ё 1_x");
  // Bytes that are not valid UTF-8 are passed through unchanged, while the ASCII letters around
  // them are still lowered.
  EXPECT_EQ(UnicodeLower("A\xff\xD0" "B\xC0\x80"), "a\xff\xD0" "b\xC0\x80");
}

TEST(OneLine, BlanksControlCharactersAndKeepsTheRest) {
  // Each control character, DEL included, becomes exactly one space, so "\r\t" turns into two
  // spaces and the length is kept.
  EXPECT_EQ(OneLine("refused\nREADY=1\r\tx\x7f"), "refused READY=1  x ");
  EXPECT_EQ(OneLine("Брокер 127.0.0.1:1883 — «ок»"), "Брокер 127.0.0.1:1883 — «ок»");
}

TEST(OsErrorText, SpeaksRussianForTheCommonCases) {
  EXPECT_EQ(OsErrorText(ENOSPC), "нет места на устройстве");
  EXPECT_EQ(OsErrorText(ENOTDIR), "не является каталогом");
  // For codes without a specific Russian text, only a non-empty message is required.
  EXPECT_FALSE(OsErrorText(EPROTO).empty());
}

}  // namespace
}  // namespace qzv
