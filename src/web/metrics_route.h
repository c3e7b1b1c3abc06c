// GET /metrics: the service's counts for Prometheus. Every count is kept
// where its event happens; this only reads them.
#pragma once

#include "app/app.h"
#include "web/access.h"
#include "web/http_message.h"

namespace qzv::web {

// `core` and `access` must outlive every request.
Handler MetricsRoute(app::App& core, const Access& access);

}  // namespace qzv::web
