/*
 * Builds the health answer from the broker's connection state, the loop watcher's stalled loop and
 * the app core's counters; HealthRoute wraps it in a handler that holds `core` by reference.
 */
#include "web/health.h"

#include "web/json_reply.h"

namespace qzv::web {
namespace {

void answerHealth(app::App& core, const service::LoopWatch* loops, Response& res) {
  std::optional<std::string> stalled = loops ? loops->Stalled() : std::nullopt;
  mqttc::Status broker = core.mqtt().Status();
  std::optional<std::chrono::milliseconds> sinceMessage = core.SinceLastMessage();
  // Status reads "ok" only with a connected broker and no stalled loop; only a stall sets 503, so
  // a lost broker still answers 200 with "degraded".
  Json health{
      {"status", broker.State == mqttc::State::Connected && !stalled ? "ok" : "degraded"},
      {"broker", broker},
      {"lastMessageAgoMs", sinceMessage ? Json(sinceMessage->count()) : Json(nullptr)},
      {"deliveryQueue", core.mqtt().DeliveryBacklog()},
      {"streams", core.hub().StreamCount()},
      {"uptimeS", core.Uptime().count()},
  };
  if (stalled) health["stalled"] = *stalled;
  writeJSON(res, stalled ? 503 : 200, health);
}

}  // namespace

Handler HealthRoute(app::App& core, const service::LoopWatch* loops) {
  return [&core, loops](const Request&, Response& res) { answerHealth(core, loops, res); };
}

}  // namespace qzv::web
