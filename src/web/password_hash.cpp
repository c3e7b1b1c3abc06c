/*
 * Hashes new passwords with argon2id under a fresh 16-byte salt from OpenSSL's random generator,
 * checks a password against a stored encoded string, and judges new passwords by their length in
 * UTF-8 characters. The encoded string carries its own passes, memory and salt, so CheckPassword
 * needs no HashCost.
 */
#include "web/password_hash.h"

#include <argon2.h>
#include <openssl/rand.h>

#include <array>

#include <fmt/format.h>

namespace qzv::web {
namespace {

constexpr uint32_t kLanes = 1;
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;

size_t characters(std::string_view utf8) {
  size_t count = 0;
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é" (0xC3 0xA9) counts
  // once; the text is not checked for valid UTF-8.
  for (unsigned char c : utf8) count += (c & 0xC0) != 0x80;
  return count;
}

}  // namespace

Result<std::string> HashPassword(std::string_view password, HashCost cost) {
  std::array<unsigned char, kSaltBytes> salt;
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return Fail("нет случайных чисел для соли пароля");
  // The buffer is sized from the same parameters the hash call gets, so the encoded text and its
  // terminating NUL fit.
  size_t length = argon2_encodedlen(cost.passes, cost.memoryKiB, kLanes, kSaltBytes, kHashBytes, Argon2_id);
  std::string encoded(length, '\0');
  int rc = argon2id_hash_encoded(cost.passes, cost.memoryKiB, kLanes, password.data(), password.size(), salt.data(),
                                 salt.size(), kHashBytes, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) return Fail(fmt::format("не удалось вычислить хеш пароля: {}", argon2_error_message(rc)));
  // The encoded text ends at its first NUL; cutting there leaves no trailing zero bytes in the
  // stored string.
  encoded.resize(encoded.find('\0'));
  return encoded;
}

bool CheckPassword(std::string_view password, const std::string& hash) {
  // Other hash kinds are refused before argon2id_verify runs, which reads the hash as a
  // NUL-terminated C string.
  if (!hash.starts_with("$argon2id$")) return false;
  return argon2id_verify(hash.c_str(), password.data(), password.size()) == ARGON2_OK;
}

Result<void> AcceptableNewPassword(std::string_view password) {
  if (characters(password) < kMinPasswordLength) {
    return Fail(fmt::format("пароль должен быть не короче {} символов", kMinPasswordLength));
  }
  return {};
}

}  // namespace qzv::web
