// The page's login session: a cookie that carries its own expiry and an
// HMAC of it, so the service keeps no session table and a restart keeps
// everyone logged in. The key is derived from secret.key and the password's
// hash: a new password makes every earlier cookie worthless.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "config/seal.h"

struct evp_mac_ctx_st;

namespace qzv::web {

inline constexpr const char* kSessionCookie = "qzv_session";
inline constexpr auto kSessionLifetime = std::chrono::days(30);

class SessionSigner {
 public:
  using Clock = std::chrono::system_clock;

  explicit SessionSigner(const config::Key& key);

  // A cookie value valid from `now` for kSessionLifetime.
  std::string Issue(Clock::time_point now) const;
  // True when `value` was issued under this key and has not expired at `now`.
  bool Valid(std::string_view value, Clock::time_point now) const;

 private:
  std::string sign(std::string_view expiry) const;

  // An HMAC-SHA256 context with the key already set, copied for each
  // signature: setting up the key and looking up the digest cost more than
  // the signature itself, and every request checks one.
  std::shared_ptr<evp_mac_ctx_st> keyed_;
};

// The value of cookie `name` in a Cookie header ("a=1; b=2"), or "".
std::string_view CookieValue(std::string_view cookieHeader, std::string_view name);

}  // namespace qzv::web
