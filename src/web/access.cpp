/*
 * Decides who may use the web interface. A request passes when no password is set, when it carries
 * a valid session cookie, or when it sends a Basic password matching the stored hash. Every
 * password check runs through `check`, which throttles by client address and hashes outside the
 * mutex. A right Basic password is remembered as an HMAC digest, and a login receives a signed
 * session cookie. Session keys derive from the stored hash, so takeHash invalidates every session
 * and forgets the remembered Basic password. ChangePassword and SaveSettings write the store first
 * and then update the copies in memory.
 */
#include "web/access.h"

#include <openssl/crypto.h>

#include "common/text.h"
#include "web/host_check.h"
#include "web/password_hash.h"
#include "web/tls_identity.h"

namespace qzv::web {
namespace {

// The password of "Authorization: Basic base64(user:password)"; the user
// name is whatever the script sends.
std::optional<std::string> basicPassword(std::string_view header) {
  header = TrimSpace(header);
  // The scheme is matched without regard to case, so "BASIC x" passes too; a header shorter than
  // "basic " is not Basic.
  if (header.size() < 6 || AsciiLower(header.substr(0, 6)) != "basic ") return std::nullopt;
  auto decoded = config::DecodeBase64(TrimSpace(header.substr(6)));
  if (!decoded) return std::nullopt;
  // Splits at the first colon, so the password may contain colons: "u:a:b" gives "a:b".
  auto colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return decoded->substr(colon + 1);
}

// Compares a.size() bytes in a time that does not depend on where they differ.
bool sameKey(const config::Key& a, const config::Key& b) { return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0; }

}  // namespace

Access::Attempt Access::Attempt::Throttled(std::chrono::seconds wait) {
  Attempt attempt(Outcome::Throttled);
  attempt.retryAfter = wait;
  return attempt;
}

Access::Attempt Access::Attempt::NotStored(Outcome why, std::string error) {
  Attempt attempt(why);
  attempt.error = std::move(error);
  return attempt;
}

// An empty password stores an empty hash, which turns the password off; a non-empty one must pass
// AcceptableNewPassword before the slow hashing.
Result<std::string> StorePassword(config::Store& store, std::string_view password) {
  std::string hash;
  if (!password.empty()) {
    if (auto ok = AcceptableNewPassword(password); !ok) return std::unexpected(ok.error());
    auto made = HashPassword(password);
    if (!made) return made;
    hash = std::move(*made);
  }
  auto stored = store.Update([&](config::Config& c) -> Result<void> {
    c.Web.PasswordHash = hash;
    return {};
  });
  if (!stored) return std::unexpected(stored.error());
  return hash;
}

Access::Access(config::Store& store, std::string machineName, bool https)
    : store_(store), machineName_(std::move(machineName)), https_(https),
      sessionRoot_(store.DerivedKey("web-session")), sessionKey_(sessionRoot_), sessions_(sessionKey_) {
  config::Web web = store.Get().Web;
  hosts_ = std::move(web.Hosts);
  takeHash(std::move(web.PasswordHash));
}

// Callers hold mu_, or the object is still being constructed.
void Access::takeHash(std::string hash) {
  hash_ = std::move(hash);
  // A new password hash (a new salt too) makes a new key.
  sessionKey_ = config::Hmac(sessionRoot_, hash_);
  sessions_ = SessionSigner(sessionKey_);
  // A remembered Basic password was checked against the old hash.
  acceptedBasic_.reset();
}

bool Access::PasswordSet() const {
  std::lock_guard lock(mu_);
  return !hash_.empty();
}

bool Access::KnownHost(const Request& req) const {
  std::string host = req.Header("Host");
  // A request without a Host header is not refused here.
  if (IsBlank(host)) return true;
  std::lock_guard lock(mu_);
  return IsKnownHost(host, machineName_, hosts_);
}

bool Access::HasSession(const Request& req) const {
  std::string header = req.Header("Cookie");
  std::string_view cookie = CookieValue(header, kSessionCookie);
  std::lock_guard lock(mu_);
  // With no password set, no cookie counts; Admit lets such requests through before asking.
  return !hash_.empty() && !cookie.empty() && sessions_.Valid(cookie, Clock::now());
}

Access::Attempt Access::Admit(const Request& req) {
  // Cheapest tests first: no password, then a signed cookie, and only then hashing.
  if (!PasswordSet() || HasSession(req)) return Attempt::Outcome::Accepted;
  auto password = basicPassword(req.Header("Authorization"));
  if (!password) return Attempt::Outcome::Missing;
  // A remembered Basic password skips the throttle and the slow hash, so a script that sends it on
  // every request is not slowed down.
  if (acceptedBefore(*password)) return Attempt::Outcome::Accepted;
  return check(*password, req.ClientAddress, Remember::Basic);
}

bool Access::MayFollow(const Request& req) const {
  if (!PasswordSet() || HasSession(req)) return true;
  auto password = basicPassword(req.Header("Authorization"));
  // Never hashes and never counts against the throttle; a Basic password not yet accepted by Admit
  // fails.
  return password && acceptedBefore(*password);
}

config::Key Access::basicDigest(std::string_view password) const {
  return config::Hmac(sessionKey_, password);
}

bool Access::acceptedBefore(std::string_view password) const {
  std::lock_guard lock(mu_);
  // Only the last accepted Basic password is remembered; a different correct one replaces it.
  return acceptedBasic_ && sameKey(*acceptedBasic_, basicDigest(password));
}

Access::Attempt Access::check(std::string_view typed, const std::string& address, Remember remember) {
  std::string hash;
  {
    std::lock_guard lock(mu_);
    // A throttled address is turned away before any hashing.
    if (auto wait = throttle_.Wait(address, LoginThrottle::Clock::now())) {
      return Attempt::Throttled(*wait);
    }
    // Copied so that the hash is checked without the lock, and compared afterwards.
    hash = hash_;
  }
  // The slow part, outside the lock: other requests go on meanwhile.
  bool right = CheckPassword(typed, hash);
  std::lock_guard lock(mu_);
  if (!right) {
    // A plain counter, ordered with nothing else.
    failedLogins_.fetch_add(1, std::memory_order_relaxed);
    throttle_.Failed(address, LoginThrottle::Clock::now());
    return Attempt::Outcome::Wrong;
  }
  // The password changed meanwhile: what was right is the old one, which
  // must open nothing any more.
  if (hash != hash_) return Attempt::Outcome::Wrong;
  throttle_.Succeeded(address);
  Attempt accepted(Attempt::Outcome::Accepted);
  // Basic clients resend the password, so only its digest is kept; a login receives a cookie
  // instead.
  if (remember == Remember::Basic) {
    acceptedBasic_ = basicDigest(typed);
  } else {
    accepted.cookie = sessions_.Issue(Clock::now());
  }
  return accepted;
}

Access::Attempt Access::Login(std::string_view password, const std::string& address) {
  // With no password set, Login accepts without issuing a cookie.
  if (!PasswordSet()) return Attempt::Outcome::Accepted;
  return check(password, address, Remember::Session);
}

Access::Attempt Access::ChangePassword(std::string_view current, std::string_view next, const std::string& address) {
  // Serialises changes, so two of them cannot both pass the old password and store in turn; mu_ is
  // not held across the hashing.
  std::lock_guard changing(changing_);
  // Judged before the slow check of `current`, which a refusal would waste.
  if (!next.empty()) {
    if (auto ok = AcceptableNewPassword(next); !ok) {
      return Attempt::NotStored(Attempt::Outcome::Refused, ok.error().text);
    }
  }
  if (PasswordSet()) {
    // A wrong current password counts against the throttle, as a failed login does.
    Attempt checked = check(current, address, Remember::Session);
    if (checked.outcome != Attempt::Outcome::Accepted) return checked;
  }
  // An empty `next` removes the password.
  auto stored = StorePassword(store_, next);
  if (!stored) return Attempt::NotStored(Attempt::Outcome::Failed, stored.error().text);
  std::lock_guard lock(mu_);
  takeHash(std::move(*stored));
  Attempt accepted(Attempt::Outcome::Accepted);
  // The cookie is signed with the new key, so the changing browser stays signed in while every
  // older cookie fails.
  if (!hash_.empty()) accepted.cookie = sessions_.Issue(Clock::now());
  return accepted;
}

Result<config::Web> Access::SaveSettings(const config::Web& edited) {
  std::vector<std::string> hosts;
  for (const auto& host : edited.Hosts) {
    // Blank entries are dropped rather than refused.
    if (IsBlank(host)) continue;
    std::string name = HostName(host);
    if (!IsValidHostName(name)) return Fail("недопустимое имя узла «" + host + "»");
    hosts.push_back(std::move(name));
  }
  // Files that would not load would keep the service from starting at all.
  std::string cert(TrimSpace(edited.TlsCert));
  std::string key(TrimSpace(edited.TlsKey));
  if (auto loaded = LoadTlsIdentity(cert, key); !loaded) return std::unexpected(loaded.error());
  auto stored = store_.Update([&](config::Config& c) -> Result<void> {
    c.Web.Hosts = std::move(hosts);
    c.Web.TlsCert = cert;
    c.Web.TlsKey = key;
    return {};
  });
  if (!stored) return std::unexpected(stored.error());
  std::lock_guard lock(mu_);
  // Takes the hosts as the store returned them after the update.
  hosts_ = stored->Web.Hosts;
  return stored->Web;
}

}  // namespace qzv::web
