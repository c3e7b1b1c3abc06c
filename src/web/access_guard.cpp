/*
 * Wraps the router's handler in two gates built on Access. The first refuses a request whose Host
 * is not among the box's names. The second lets a guarded path through only when Access::Admit
 * accepts it. Both lambdas hold Access and Hub by reference. writeThrottled and logWrongPassword
 * are shared with the login routes, so a throttled or wrong password is answered and logged the
 * same way everywhere.
 */
#include "web/access_guard.h"

#include <fmt/format.h>

#include "web/host_check.h"
#include "web/json_reply.h"

namespace qzv::web {

Handler RefuseUnknownHost(const Access& access, Handler next) {
  return [&access, next = std::move(next)](const Request& req, Response& res) {
    if (access.KnownHost(req)) return next(req, res);
    std::string text = "неизвестное имя узла «" + HostName(req.Header("Host")) + "»: добавьте его в разрешённые имена";
    // API callers get the usual JSON error; page files and other paths get plain text, so a
    // browser shows the reason as it is.
    if (req.Path.starts_with("/api/")) return writeErr(res, 403, text);
    res.Status = 403;
    res.SetContent(text + "\n", "text/plain; charset=utf-8");
  };
}

Handler RequireLogin(Access& access, app::Hub& hub, Handler next) {
  return [&access, &hub, next = std::move(next)](const Request& req, Response& res) {
    // The page's files are open, so that it can ask for the password.
    bool guarded = req.Path.starts_with("/api/") || req.Path == "/metrics";
    // Everything outside "/api/" except "/metrics" is open. So are /api/auth and /api/login, so
    // that the page can learn whether a password is set and can log in.
    bool open = !guarded || req.Path == "/api/auth" || req.Path == "/api/login";
    if (open) return next(req, res);
    Access::Attempt admitted = access.Admit(req);
    switch (admitted.outcome) {
      case Access::Attempt::Outcome::Accepted:
        return next(req, res);
      case Access::Attempt::Outcome::Throttled:
        return writeThrottled(res, admitted.retryAfter);
      case Access::Attempt::Outcome::Wrong:
        logWrongPassword(hub, req.ClientAddress);
        break;
      // Missing and any other outcome end in the same 401 as Wrong, but only Wrong is logged.
      default:
        break;
    }
    // No WWW-Authenticate: a browser would show its own dialog instead of the page's form.
    writeErr(res, 401, "требуется вход");
  };
}

void writeThrottled(Response& res, std::chrono::seconds retryAfter) {
  // The wait in whole seconds: a 30 s wait gives "Retry-After: 30", matching the number in the
  // message.
  res.SetHeader("Retry-After", std::to_string(retryAfter.count()));
  writeErr(res, 429, fmt::format("слишком много попыток — повторите через {} с", retryAfter.count()));
}

void logWrongPassword(app::Hub& hub, const std::string& address) {
  hub.Log(LogLevel::Warn, "веб-интерфейс: неверный пароль с адреса " + address);
}

}  // namespace qzv::web
