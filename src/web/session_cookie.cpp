#include "web/session_cookie.h"

#include <openssl/crypto.h>

#include <charconv>

#include <fmt/format.h>

#include "common/text.h"

namespace qzv::web {

std::string SessionSigner::sign(std::string_view expiry) const {
  config::Key mac = config::Hmac(key_, "session " + std::string(expiry));
  std::string hex;
  for (unsigned char byte : mac) hex += fmt::format("{:02x}", byte);
  return hex;
}

std::string SessionSigner::Issue(Clock::time_point now) const {
  auto expiry = std::chrono::duration_cast<std::chrono::seconds>((now + kSessionLifetime).time_since_epoch()).count();
  std::string text = std::to_string(expiry);
  return text + "." + sign(text);
}

bool SessionSigner::Valid(std::string_view value, Clock::time_point now) const {
  auto dot = value.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view expiry = value.substr(0, dot);
  std::string_view mac = value.substr(dot + 1);
  long long seconds = 0;
  auto [end, ec] = std::from_chars(expiry.data(), expiry.data() + expiry.size(), seconds);
  if (ec != std::errc() || end != expiry.data() + expiry.size()) return false;
  std::string expected = sign(expiry);
  if (mac.size() != expected.size() || CRYPTO_memcmp(mac.data(), expected.data(), expected.size()) != 0) return false;
  return now < Clock::time_point(std::chrono::seconds(seconds));
}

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
