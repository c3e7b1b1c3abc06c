// GET /api/health: whether the service is whole, for a monitor that polls it.
#include "web/json_reply.h"
#include "web/server.h"

namespace qzv::web {

// 200 while the service's own loops answer, "degraded" without a broker
// connection; 503 naming the loop that stopped answering ("stalled").
// lastMessageAgoMs is null until the first message from the broker.
void Server::getHealth(const Request&, Response& res) {
  std::optional<std::string> stalled = loops_ ? loops_->Stalled() : std::nullopt;
  mqttc::Status broker = core_.mqtt().Status();
  std::optional<std::chrono::milliseconds> sinceMessage = core_.SinceLastMessage();
  Json health{
      {"status", broker.State == mqttc::State::Connected && !stalled ? "ok" : "degraded"},
      {"broker", broker},
      {"lastMessageAgoMs", sinceMessage ? Json(sinceMessage->count()) : Json(nullptr)},
      {"deliveryQueue", core_.mqtt().DeliveryBacklog()},
      {"streams", core_.hub().StreamCount()},
      {"uptimeS", core_.Uptime().count()},
  };
  if (stalled) health["stalled"] = *stalled;
  writeJSON(res, stalled ? 503 : 200, health);
}

}  // namespace qzv::web
