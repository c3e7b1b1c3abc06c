// Who may use the web interface: the names it answers under, and, once a
// password is set, who has logged in (a session cookie) or sends the
// password with each request (HTTP Basic, for scripts). Keeps the settings
// it judges by in memory, so a request costs no settings read, and stores
// every change in the settings file. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/store.h"
#include "web/http_message.h"
#include "web/login_throttle.h"
#include "web/session_cookie.h"

namespace qzv::web {

// Stores `password` as the page's password (after checking it is long
// enough), or removes the password when it is empty; returns the stored hash.
Result<std::string> StorePassword(config::Store& store, std::string_view password);

class Access {
 public:
  using Clock = std::chrono::system_clock;

  // What became of a password someone typed.
  struct Attempt {
    // Missing: no credentials at all; Refused: a new password that will not
    // do; Failed: it could not be stored.
    enum class Outcome { Accepted, Missing, Wrong, Throttled, Refused, Failed };

    Attempt(Outcome o) : outcome(o) {}  // NOLINT(google-explicit-constructor): reads as the outcome
    static Attempt Throttled(std::chrono::seconds wait);
    static Attempt NotStored(Outcome why, std::string error);

    Outcome outcome;
    std::chrono::seconds retryAfter{0};  // Throttled: how long to wait
    std::string error;                   // Refused, Failed: why nothing was stored
    std::string cookie;                  // Accepted: a fresh session, empty without a password
  };

  // `machineName` is one of the names the page answers under; `https`
  // whether it is served over TLS (cookies are marked Secure then).
  Access(config::Store& store, std::string machineName, bool https);

  bool Https() const { return https_; }
  bool PasswordSet() const;

  // Whether the request's Host names this box (a missing Host passes).
  bool KnownHost(const Request& req) const;
  // Whether the request carries a valid session cookie.
  bool HasSession(const Request& req) const;
  // Whether the request may use the API: no password is set, or it has a
  // session, or it sends the password as HTTP Basic credentials. A wrong
  // password counts as a failed login and may make the answer Throttled.
  Attempt Admit(const Request& req);

  // Whether the client of an open event stream may still follow it: as
  // Admit, but without ever checking a password anew, which takes too long
  // for the connection threads that ask.
  bool MayFollow(const Request& req) const;

  // Passwords found wrong since the start, over every way of logging in.
  uint64_t FailedLogins() const { return failedLogins_.load(std::memory_order_relaxed); }

  // POST /api/login: checks `password` for the client at `address`.
  Attempt Login(std::string_view password, const std::string& address);
  // POST /api/password: `current` must be the password when one is set.
  // Accepted then carries the caller's new session.
  Attempt ChangePassword(std::string_view current, std::string_view next, const std::string& address);

  // The section of the settings the page edits.
  config::Web Settings() const { return store_.Get().Web; }
  // Stores the allowed names (which apply at once) and the HTTPS files of
  // `edited` (which apply at the next start, and are refused when they would
  // not load); returns the stored section.
  Result<config::Web> SaveSettings(const config::Web& edited);

 private:
  // What a right password gives: a session, or a place in the Basic cache.
  enum class Remember { Session, Basic };
  // The password `typed` by `address` against the current hash, throttled;
  // right only while that hash is still the current one.
  Attempt check(std::string_view typed, const std::string& address, Remember remember);
  // Whether `password` was found right as Basic credentials before (and the
  // password has not changed since).
  bool acceptedBefore(std::string_view password) const;
  config::Key basicDigest(std::string_view password) const;  // under mu_
  void takeHash(std::string hash);

  config::Store& store_;
  const std::string machineName_;
  const bool https_;
  const config::Key sessionRoot_;  // from secret.key; with the hash, the key of the sessions

  mutable std::mutex mu_;  // guards the six below
  std::vector<std::string> hosts_;
  std::string hash_;
  config::Key sessionKey_;  // from sessionRoot_ and hash_
  SessionSigner sessions_;
  // The Basic password last found right, as an HMAC under the session key:
  // scripts that send it with every request pay for the slow hash once.
  std::optional<config::Key> acceptedBasic_;
  LoginThrottle throttle_;

  std::mutex changing_;  // one password change at a time
  std::atomic<uint64_t> failedLogins_ = 0;
};

}  // namespace qzv::web
