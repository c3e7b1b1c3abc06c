// GET /api/events: every hub event as a server-sent event, and the
// connection status every 5 seconds, until the client goes away or may no
// longer see them (its session ended with a new password).
#pragma once

#include "app/app.h"
#include "web/access.h"
#include "web/http_message.h"

namespace qzv::web {

// `core` and `access` must outlive every stream.
Handler EventStreamRoute(app::App& core, const Access& access);

}  // namespace qzv::web
