// The checks of Access in front of the router: requests under a name the box
// is not known by are refused, and with a password set the API answers only
// those who logged in or send the password.
#pragma once

#include <chrono>

#include "app/hub.h"
#include "web/access.h"
#include "web/http_message.h"

namespace qzv::web {

// Refuses (403) a request whose Host names none of the box's names.
Handler RefuseUnknownHost(const Access& access, Handler next);

// With a password set, answers 401 to every request under "/api/" but
// /api/auth and /api/login that brings neither a session nor the password;
// a wrong password is logged to `hub` and counts against its sender.
Handler RequireLogin(Access& access, app::Hub& hub, Handler next);

// Answers a password that was not checked because its sender failed too often.
void writeThrottled(Response& res, std::chrono::seconds retryAfter);

// Logs a wrong password with the address it came from (never the password).
void logWrongPassword(app::Hub& hub, const std::string& address);

}  // namespace qzv::web
