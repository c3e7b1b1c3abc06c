// Takes the commands other systems publish to <root>/<id>/set: "on", "off" or
// "fire" (by the master's mode), carried out as a firing from the page is,
// with the source "mqtt". Anything else is one warning in the activity log
// and nothing more.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/action.h"
#include "app/hub.h"
#include "common/error.h"
#include "mqttc/options.h"

namespace qzv::app {

class MqttCommands {
 public:
  // Fires a master by its mode (nullopt) or with the action.
  using Fire = std::function<Result<void>(const std::string& id, std::optional<Action> action)>;

  MqttCommands(Hub& hub, Fire fire) : hub_(hub), fire_(std::move(fire)) {}

  // A message on the set topic of master `id`; on the broker's delivery thread.
  // A retained one is an old command the broker replays on every connection
  // and never fires.
  void OnCommand(const std::string& id, const mqttc::Message& message);

 private:
  Hub& hub_;
  const Fire fire_;
};

}  // namespace qzv::app
