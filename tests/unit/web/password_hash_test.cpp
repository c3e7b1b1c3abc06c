/*
 * Tests HashPassword and CheckPassword on Argon2id strings in the $argon2id$v=19$... form, using
 * cheap parameters. Also tests AcceptableNewPassword's minimum length, which counts characters
 * rather than bytes.
 */
#include "web/password_hash.h"

#include <gtest/gtest.h>

namespace qzv::web {
namespace {

// Cheap parameters: the test is about the format, not the cost.
constexpr HashCost kCheap{1, 64};

TEST(PasswordHash, ChecksThePasswordItWasMadeFromAndNoOther) {
  auto hash = HashPassword("пароль-123", kCheap);
  ASSERT_TRUE(hash) << hash.error().text;
  // kCheap's 1 and 64 show up as t=1 and m=64 in the encoded parameters, with p=1.
  EXPECT_TRUE(hash->starts_with("$argon2id$v=19$m=64,t=1,p=1$")) << *hash;
  EXPECT_TRUE(CheckPassword("пароль-123", *hash));
  for (const char* wrong : {"пароль-12", "пароль-1234", "", "ПАРОЛЬ-123"}) EXPECT_FALSE(CheckPassword(wrong, *hash));
  // Two hashes of the same password differ, so comparing hash strings cannot be used to check a
  // password.
  EXPECT_NE(*HashPassword("пароль-123", kCheap), *hash) << "a fresh salt each time";
  // "$argon2id$" is 10 characters long, so substr(10) keeps everything after it. The last case
  // therefore claims the argon2i variant with the same parameters and digest.
  for (const std::string& notAHash : {std::string(""), std::string("пароль-123"), hash->substr(0, 30),
                                      "$argon2i$" + hash->substr(10)}) {
    EXPECT_FALSE(CheckPassword("пароль-123", notAHash)) << notAHash;
  }
}

TEST(PasswordHash, CountsCharactersNotBytes) {
  EXPECT_FALSE(AcceptableNewPassword("пароль7"));  // 7 characters in 13 bytes
  EXPECT_TRUE(AcceptableNewPassword("пароль78"));
  EXPECT_FALSE(AcceptableNewPassword("1234567"));
  // The error text states the minimum of 8 characters.
  EXPECT_EQ(AcceptableNewPassword("").error().text, "пароль должен быть не короче 8 символов");
}

}  // namespace
}  // namespace qzv::web
