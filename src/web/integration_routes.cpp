/*
 * Builds the handlers of the integration settings: the GET reads the stored settings, the POST
 * decodes the body over them, checks the default root and stores the result through the app, and
 * both answer through integrationJson.
 */
#include "web/integration_routes.h"

#include <fmt/format.h>

#include "common/text.h"
#include "config/integration.h"
#include "web/json_reply.h"
#include "web/requests.h"

namespace qzv::web {
namespace {

// defaultTopicRoot is derived from the broker login on each call, not stored.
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
    std::shared_ptr<const config::Config> current = core.store().Current();
    auto integration = decodeIntegration(req.Body, current->Integration);
    if (!integration) return writeErr(res, 400, integration.error().text);
    // The default root comes from the login, which the broker settings do not check.
    std::string defaultRoot = config::DefaultTopicRoot(current->MQTT.Login);
    // The default root is checked only when the integration is enabled with a blank root, the case
    // in which that root is the one used.
    if (auto ok = config::CheckTopicRoot(defaultRoot); integration->Enabled && IsBlank(integration->TopicRoot) && !ok) {
      return writeErr(res, 400, fmt::format("корень топиков по умолчанию «{}»: {} — задайте корень топиков",
                                            defaultRoot, ok.error().text));
    }
    auto stored = core.ApplyIntegration(*integration);
    // Answers with the settings ApplyIntegration returns, not with the decoded request.
    if (!stored) return writeErr(res, 500, stored.error().text);
    writeJSON(res, 200, integrationJson(*stored));
  };
}

}  // namespace qzv::web
