/*
 * Signs and checks session cookie values of the form "<expiry seconds>.<hex HMAC-SHA256>". The
 * constructor builds one keyed HMAC context, and sign duplicates it for each call, so the shared
 * context is never updated. Issue and Valid both go through sign, so a value passes only when its
 * expiry text signs to the same hex and that expiry is still ahead. CookieValue separately picks
 * one named value out of a Cookie header.
 */
#include "web/session_cookie.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <charconv>

#include "common/text.h"

namespace qzv::web {

namespace {

std::shared_ptr<EVP_MAC_CTX> keyedHmac(const config::Key& key) {
  std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr), &EVP_MAC_free);
  std::shared_ptr<EVP_MAC_CTX> ctx(EVP_MAC_CTX_new(mac.get()), &EVP_MAC_CTX_free);
  char digest[] = "SHA256";
  // A buffer size of 0 lets OpenSSL take the digest name's length from its terminating NUL.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
  // Any setup failure gives nullptr, which sign turns into an empty signature that no cookie can
  // match.
  if (!ctx || EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1) return nullptr;
  return ctx;
}

}  // namespace

SessionSigner::SessionSigner(const config::Key& key) : keyed_(keyedHmac(key)) {}

std::string SessionSigner::sign(std::string_view expiry) const {
  // The MAC covers this prefix followed by the expiry: expiry "123" is signed as "session 123".
  static constexpr std::string_view kPrefix = "session ";
  static constexpr char kHex[] = "0123456789abcdef";
  unsigned char mac[EVP_MAX_MD_SIZE];
  size_t length = 0;
  // Duplicating keeps keyed_ untouched, since update and final change the context they work on.
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(keyed_ ? EVP_MAC_CTX_dup(keyed_.get()) : nullptr,
                                                                &EVP_MAC_CTX_free);
  auto* prefix = reinterpret_cast<const unsigned char*>(kPrefix.data());
  auto* text = reinterpret_cast<const unsigned char*>(expiry.data());
  // Without a context nothing can be signed: an empty signature matches no cookie.
  if (!ctx || EVP_MAC_update(ctx.get(), prefix, kPrefix.size()) != 1 ||
      EVP_MAC_update(ctx.get(), text, expiry.size()) != 1 || EVP_MAC_final(ctx.get(), mac, &length, sizeof mac) != 1) {
    return "";
  }
  std::string hex;
  hex.reserve(2 * length);
  for (size_t i = 0; i < length; ++i) {
    // Each byte becomes two lowercase hex digits, high nibble first: 0xA7 gives "a7", and
    // SHA-256's 32 bytes give 64 characters.
    hex += kHex[mac[i] >> 4];
    hex += kHex[mac[i] & 15];
  }
  return hex;
}

std::string SessionSigner::Issue(Clock::time_point now) const {
  // Seconds since the epoch at now plus 30 days.
  auto expiry = std::chrono::duration_cast<std::chrono::seconds>((now + kSessionLifetime).time_since_epoch()).count();
  std::string text = std::to_string(expiry);
  return text + "." + sign(text);
}

bool SessionSigner::Valid(std::string_view value, Clock::time_point now) const {
  // Splitting at the first dot puts any later dot into the MAC part, whose comparison then fails.
  auto dot = value.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view expiry = value.substr(0, dot);
  std::string_view mac = value.substr(dot + 1);
  long long seconds = 0;
  // An empty, signed with '+', or trailing-text expiry is refused here; a leading '-' still
  // parses, and is caught by the signature.
  auto [end, ec] = std::from_chars(expiry.data(), expiry.data() + expiry.size(), seconds);
  if (ec != std::errc() || end != expiry.data() + expiry.size()) return false;
  // The expiry is re-signed exactly as received, so a differently spelled equal number, such as
  // "0123" for "123", does not match.
  std::string expected = sign(expiry);
  // CRYPTO_memcmp compares in constant time over exactly `expected.size()` bytes, which is why the
  // sizes must match first.
  bool signedHere = !expected.empty() && mac.size() == expected.size() &&
                    CRYPTO_memcmp(mac.data(), expected.data(), expected.size()) == 0;
  if (!signedHere) return false;
  // Expiry is checked only after the signature, and a value stops being valid at the very second
  // it names.
  return now < Clock::time_point(std::chrono::seconds(seconds));
}

// Returns a view into `cookieHeader`, valid only while that text lives; the first pair whose
// trimmed name matches wins, a pair without '=' is skipped, and an absent cookie looks the same as
// an empty value.
std::string_view CookieValue(std::string_view cookieHeader, std::string_view name) {
  while (!cookieHeader.empty()) {
    auto end = cookieHeader.find(';');
    std::string_view pair = TrimSpace(cookieHeader.substr(0, end));
    cookieHeader = end == std::string_view::npos ? std::string_view() : cookieHeader.substr(end + 1);
    auto eq = pair.find('=');
    if (eq != std::string_view::npos && TrimSpace(pair.substr(0, eq)) == name) return TrimSpace(pair.substr(eq + 1));
  }
  return {};
}

}  // namespace qzv::web
