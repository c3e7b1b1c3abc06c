// How a master shows up in Home Assistant: one device with three buttons and
// a sensor, announced by retained messages under the discovery prefix.
#pragma once

#include <string>
#include <vector>

#include "config/config.h"

namespace qzv::app {

// A message the integration keeps on the broker (retained). An empty payload
// clears the topic.
struct RetainedMessage {
  std::string Topic;
  std::string Payload;

  bool operator==(const RetainedMessage&) const = default;
};

// The identifier every discovery topic and unique_id of this service starts
// with: the stored client id, or "qzv-masterswitch-<login>" when the client id
// is generated anew for each connection, so that the entities stay the same
// across connections. Characters other than letters, digits, "_" and "-" (which
// discovery topics allow) become "_".
std::string DiscoveryNode(const config::MQTT& mqtt);

// The discovery messages of `master`: buttons "Сработать", "Включить всё" and
// "Выключить всё" publishing fire, on and off to its set topic, and a sensor of
// the loads on read from its state topic; all with the availability topic and
// one device named after the master. `root` is the integration's topic root.
std::vector<RetainedMessage> DiscoveryMessages(const config::Config& settings, const config::Master& master,
                                               const std::string& root);

}  // namespace qzv::app
