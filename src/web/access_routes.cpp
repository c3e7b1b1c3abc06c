/*
 * Serves the page's access API on top of Access. Each handler decodes the body, hands the password
 * or settings to Access, and maps the Attempt's outcome onto a status, a session cookie and a hub
 * log line. Login and a password change set the cookie from the attempt; logout overwrites it with
 * an empty value. Wrong passwords are logged by address through the guard's shared helper, so
 * every route words them alike.
 */
#include "web/access_routes.h"

#include <fmt/format.h>

#include "web/access_guard.h"
#include "web/json_reply.h"
#include "web/requests.h"

namespace qzv::web {
namespace {

using Outcome = Access::Attempt::Outcome;

constexpr const char* kRestartNotice = "файлы HTTPS вступят в силу после перезапуска службы";

// The session cookie: out of reach of the page's scripts, never sent along
// by another site's page, and under HTTPS never sent in the clear.
void setSessionCookie(Response& res, const Access& access, const std::string& value) {
  // An empty value gives Max-Age=0, which has the browser drop the cookie; logout and a removed
  // password end the session this way. Any other value lives for kSessionLifetime in seconds.
  auto maxAge = value.empty() ? 0 : std::chrono::duration_cast<std::chrono::seconds>(kSessionLifetime).count();
  res.SetHeader("Set-Cookie", fmt::format("{}={}; Path=/; Max-Age={}; HttpOnly; SameSite=Strict{}", kSessionCookie,
                                          value, maxAge, access.Https() ? "; Secure" : ""));
}

// "https" is how Access was constructed, that is how the server runs now, not whether the
// section's TLS files are set.
Json webJson(const config::Web& web, const Access& access) {
  return Json{{"hosts", web.Hosts},
              {"tlsCert", web.TlsCert},
              {"tlsKey", web.TlsKey},
              {"https", access.Https()},
              {"passwordSet", access.PasswordSet()}};
}

}  // namespace

void AccessRoutes::AddTo(Router& mux) {
  mux.Handle("GET", "/api/auth", Bind(*this, &AccessRoutes::getAuth));
  mux.Handle("POST", "/api/login", Bind(*this, &AccessRoutes::postLogin));
  mux.Handle("POST", "/api/logout", Bind(*this, &AccessRoutes::postLogout));
  mux.Handle("POST", "/api/password", Bind(*this, &AccessRoutes::postPassword));
  mux.Handle("GET", "/api/web", Bind(*this, &AccessRoutes::getWeb));
  mux.Handle("POST", "/api/web", Bind(*this, &AccessRoutes::postWeb));
}

void AccessRoutes::getAuth(const Request& req, Response& res) {
  bool passwordSet = access_.PasswordSet();
  bool authenticated = false;
  // Admit is asked only with a password set, so without one "authenticated" stays false even
  // though every request is admitted.
  if (passwordSet) {
    Access::Attempt admitted = access_.Admit(req);
    // RequireLogin leaves /api/auth open, so a wrong Basic password sent here is logged here;
    // Admit has already counted it against the sender.
    if (admitted.outcome == Outcome::Wrong) logWrongPassword(core_.hub(), req.ClientAddress);
    authenticated = admitted.outcome == Outcome::Accepted;
  }
  writeJSON(res, 200, Json{{"passwordSet", passwordSet}, {"authenticated", authenticated}});
}

void AccessRoutes::postLogin(const Request& req, Response& res) {
  auto login = decodeLogin(req.Body);
  if (!login) return writeErr(res, 400, login.error().text);
  Access::Attempt attempt = access_.Login(login->Password, req.ClientAddress);
  switch (attempt.outcome) {
    case Outcome::Accepted:
      // Accepted with an empty cookie means no session was made. The header documents this as the
      // no-password case. Then nothing is set or logged, yet the answer is still ok.
      if (!attempt.cookie.empty()) {
        setSessionCookie(res, access_, attempt.cookie);
        core_.hub().Log(LogLevel::Info, "веб-интерфейс: вход с адреса " + req.ClientAddress);
      }
      return writeJSON(res, 200, Json{{"ok", true}});
    case Outcome::Throttled:
      return writeThrottled(res, attempt.retryAfter);
    // Every outcome other than Accepted and Throttled is answered 401 as a wrong password and
    // logged with the sender's address.
    default:
      logWrongPassword(core_.hub(), req.ClientAddress);
      return writeErr(res, 401, "неверный пароль");
  }
}

void AccessRoutes::postLogout(const Request&, Response& res) {
  setSessionCookie(res, access_, "");
  writeJSON(res, 200, Json{{"ok", true}});
}

void AccessRoutes::postPassword(const Request& req, Response& res) {
  auto change = decodePassword(req.Body);
  if (!change) return writeErr(res, 400, change.error().text);
  Access::Attempt attempt = access_.ChangePassword(change->Current, change->New, req.ClientAddress);
  switch (attempt.outcome) {
    case Outcome::Accepted:
      // The caller goes on under the new password; every other session has ended.
      setSessionCookie(res, access_, attempt.cookie);
      core_.hub().Log(LogLevel::Info, fmt::format("веб-интерфейс: пароль {} с адреса {}",
                                                  change->New.empty() ? "снят" : "изменён",
                                                  req.ClientAddress));
      return writeJSON(res, 200, Json{{"ok", true}, {"passwordSet", !change->New.empty()}});
    case Outcome::Throttled:
      return writeThrottled(res, attempt.retryAfter);
    case Outcome::Refused:
      return writeErr(res, 400, attempt.error);
    case Outcome::Failed:
      return writeErr(res, 500, attempt.error);
    // Any remaining outcome is treated as a wrong current password: logged, and answered 403
    // rather than 401.
    default:
      logWrongPassword(core_.hub(), req.ClientAddress);
      return writeErr(res, 403, "неверный текущий пароль");
  }
}

void AccessRoutes::getWeb(const Request&, Response& res) { writeJSON(res, 200, webJson(access_.Settings(), access_)); }

void AccessRoutes::postWeb(const Request& req, Response& res) {
  // The current section is read first. decodeWeb is given it, and it is compared against the saved
  // result to decide on the restart notice.
  config::Web before = access_.Settings();
  auto edited = decodeWeb(req.Body, before);
  if (!edited) return writeErr(res, 400, edited.error().text);
  auto saved = access_.SaveSettings(*edited);
  // A section SaveSettings refuses, for example HTTPS files that would not load, is answered 400
  // with its reason.
  if (!saved) return writeErr(res, 400, saved.error().text);
  Json answer = webJson(*saved, access_);
  // The notice is added only when the certificate or key path actually changed, since those files
  // apply only at the next start.
  if (saved->TlsCert != before.TlsCert || saved->TlsKey != before.TlsKey) answer["notice"] = kRestartNotice;
  writeJSON(res, 200, answer);
}

}  // namespace qzv::web
