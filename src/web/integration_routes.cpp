#include "web/integration_routes.h"

#include "config/integration.h"
#include "web/json_reply.h"
#include "web/requests.h"

namespace qzv::web {
namespace {

Json integrationJson(const config::Config& settings) {
  return Json{{"enabled", settings.Integration.Enabled},
              {"topicRoot", settings.Integration.TopicRoot},
              {"discoveryPrefix", settings.Integration.DiscoveryPrefix},
              {"defaultTopicRoot", config::DefaultTopicRoot(settings.MQTT.Login)}};
}

}  // namespace

Handler IntegrationRoute(app::App& core) {
  return [&core](const Request&, Response& res) { writeJSON(res, 200, integrationJson(*core.store().Current())); };
}

Handler SaveIntegrationRoute(app::App& core) {
  return [&core](const Request& req, Response& res) {
    auto integration = decodeIntegration(req.Body, core.store().Current()->Integration);
    if (!integration) return writeErr(res, 400, integration.error().text);
    auto stored = core.ApplyIntegration(*integration);
    if (!stored) return writeErr(res, 500, stored.error().text);
    writeJSON(res, 200, integrationJson(*stored));
  };
}

}  // namespace qzv::web
