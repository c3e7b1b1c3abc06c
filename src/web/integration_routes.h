// GET and POST /api/integration: the settings under which masters are
// published on the broker for other systems.
#pragma once

#include "app/app.h"
#include "web/http_message.h"

namespace qzv::web {

// {"enabled", "topicRoot", "discoveryPrefix", "defaultTopicRoot"}: the stored
// settings, and the root an empty topicRoot stands for. `core` must outlive
// every request.
Handler IntegrationRoute(app::App& core);

// Takes enabled, topicRoot and discoveryPrefix over the stored ones (a field
// left out keeps its value); a root or prefix the service may not publish
// under answers 400 and changes nothing. Answers as the GET does.
Handler SaveIntegrationRoute(app::App& core);

}  // namespace qzv::web
