// GET /api/health: whether the service is whole, for a monitor that polls it.
#pragma once

#include "app/app.h"
#include "service/loop_watch.h"
#include "web/http_message.h"

namespace qzv::web {

// 200 while the service's own loops answer, "degraded" without a broker
// connection; 503 naming the loop that stopped answering ("stalled").
// lastMessageAgoMs is null until the first message from the broker. `core`
// and `loops` (none: nothing to watch) must outlive every request.
Handler HealthRoute(app::App& core, const service::LoopWatch* loops);

}  // namespace qzv::web
