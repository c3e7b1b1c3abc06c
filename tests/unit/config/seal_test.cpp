/*
 * Checks the password sealing and base64 helpers: encrypt gives a new text on each call that still
 * decrypts under its key, decrypt refuses a wrong key, a changed byte, bad base64 and too-short
 * input, and DecodeBase64 takes only strictly padded standard text.
 */
#include "config/seal.h"

#include <vector>

#include <gtest/gtest.h>

namespace qzv::config {
namespace {

TEST(Seal, RoundTripsWithAFreshNonceEachTime) {
  auto key = RandomKey();
  ASSERT_TRUE(key);
  for (const std::string& password : std::vector<std::string>{"", "p", "пароль с пробелами", std::string(1000, 'x')}) {
    auto a = encrypt(*key, password);
    auto b = encrypt(*key, password);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    // The decoded length is the password's byte length plus 28: for "p", 1 + 28 = 29 bytes.
    EXPECT_EQ(DecodeBase64(*a)->size(), 12 + password.size() + 16);
    EXPECT_EQ(decrypt(*key, *a), password);
    EXPECT_EQ(decrypt(*key, *b), password);
  }
}

TEST(Seal, RefusesWhatCannotBeOpened) {
  auto key = RandomKey();
  auto other = RandomKey();
  auto sealed = encrypt(*key, "secret");
  ASSERT_TRUE(sealed);
  std::string tampered = *DecodeBase64(*sealed);
  tampered[13] ^= 1;

  EXPECT_FALSE(decrypt(*other, *sealed));
  EXPECT_FALSE(decrypt(*key, EncodeBase64(tampered)));
  EXPECT_FALSE(decrypt(*key, "не base64"));
  // Eleven bytes are one fewer than the 12 counted in the size check above, which gets its own
  // error text.
  auto shortOne = decrypt(*key, EncodeBase64(std::string(11, 'a')));
  ASSERT_FALSE(shortOne);
  EXPECT_EQ(shortOne.error().text, "короткий шифротекст");
}

TEST(Base64, DecodesOnlyStrictPaddedText) {
  EXPECT_EQ(DecodeBase64("QQ=="), "A");
  EXPECT_EQ(DecodeBase64("QUI="), "AB");
  EXPECT_EQ(DecodeBase64("QUJD"), "ABC");
  EXPECT_EQ(DecodeBase64(""), "");
  // Missing padding, padding mid-text, surrounding whitespace, too much padding, URL-safe letters,
  // bare padding and data after padding must all be refused.
  for (const char* bad : {"QQ", "Q=Q=", " QQ==", "QQ==\n", "QQ===", "Q===", "QU-_", "====", "QQ=A"}) {
    EXPECT_FALSE(DecodeBase64(bad)) << bad;
  }
  EXPECT_EQ(EncodeBase64("A"), "QQ==");
}

}  // namespace
}  // namespace qzv::config
