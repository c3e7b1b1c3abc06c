/*
 * Seals and opens the broker password with AES-256-GCM, derives keys with HMAC-SHA256 and converts
 * Base64. encrypt lays out nonce, ciphertext and tag in one buffer and encodes it. decrypt decodes
 * it with DecodeBase64, splits the same layout and relies on the tag check to reject a wrong key
 * or altered data.
 */
#include "config/seal.h"

#include <memory>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace qzv::config {
namespace {

// 12 bytes is the GCM default nonce length, so no length is set on the context.
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx newCtx() { return CipherCtx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

Result<Key> RandomKey() {
  Key key;
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    return Fail("не удалось получить случайные байты для ключа");
  }
  return key;
}

Result<std::string> encrypt(const Key& key, std::string_view text) {
  // GCM ciphertext is as long as the text, so the buffer is exact: a 10-byte password gives
  // 12+10+16 = 38 bytes, or 52 Base64 characters.
  std::string out(kNonceSize + text.size() + kTagSize, '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  auto* cipher = nonce + kNonceSize;
  auto ctx = newCtx();
  int len = 0;
  int tail = 0;
  // The chain stops at the first failing step; the tag is fetched after the final call and placed
  // right after the ciphertext.
  if (RAND_bytes(nonce, kNonceSize) != 1 || !ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), cipher, &len, bytes(text), static_cast<int>(text.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), cipher + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + text.size()) != 1) {
    return Fail("не удалось зашифровать пароль");
  }
  return EncodeBase64(out);
}

Result<std::string> decrypt(const Key& key, std::string_view sealed) {
  auto raw = DecodeBase64(sealed);
  if (!raw) return std::unexpected(raw.error());
  if (raw->size() < static_cast<size_t>(kNonceSize)) return Fail("короткий шифротекст");
  // Fewer than 28 bytes cannot hold both a nonce and a tag, so they are refused before slicing.
  if (raw->size() < static_cast<size_t>(kNonceSize + kTagSize)) return Fail("шифротекст повреждён");
  std::string_view body(*raw);
  auto nonce = body.substr(0, kNonceSize);
  auto cipher = body.substr(kNonceSize, body.size() - kNonceSize - kTagSize);
  std::string tag(body.substr(body.size() - kTagSize));
  std::string plain(cipher.size(), '\0');
  auto ctx = newCtx();
  int len = 0;
  int tail = 0;
  // The expected tag is set before the final call, which fails when it does not match.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes(nonce)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, bytes(cipher),
                        static_cast<int>(cipher.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &tail) != 1) {
    return Fail("шифротекст не прошёл проверку подлинности");
  }
  return plain;
}

Key Hmac(const Key& key, std::string_view data) {
  Key mac{};
  unsigned int length = 0;
  // SHA-256 output fills the 32-byte Key exactly.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes(data), data.size(), mac.data(), &length);
  return mac;
}

std::string EncodeBase64(std::string_view in) {
  // Four characters for each started group of three bytes: 5 bytes give 8 characters.
  std::string out(4 * ((in.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes(in), static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

Result<std::string> DecodeBase64(std::string_view text) {
  // EVP_DecodeBlock tolerates blanks and stray padding and keeps the padding's
  // zero bytes, so the shape is checked here and the padding removed after.
  auto isAlphabet = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  };
  // The loop below skips only these trailing '=' characters, so an '=' anywhere else is refused.
  size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  if (text.size() % 4 != 0) return Fail("некорректный Base64");
  for (size_t i = 0; i < text.size() - padding; ++i) {
    if (!isAlphabet(text[i])) return Fail("некорректный Base64");
  }
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes(text), static_cast<int>(text.size()));
  if (n < 0) return Fail("некорректный Base64");
  // EVP_DecodeBlock counts padding as zero bytes: four characters ending in "==" return 3, and
  // dropping 2 leaves the 1 real byte.
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

}  // namespace qzv::config
