// How a master shows up in Home Assistant: one device with three buttons and
// a sensor, announced by retained messages under the discovery prefix.
#pragma once

#include <string>
#include <string_view>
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

// What the entities' unique_ids start with: the stored client id, or
// "qzv-masterswitch-<login>" when the client id is generated anew for each
// connection, so that the entities stay the same across connections.
std::string DiscoveryClient(const config::MQTT& mqtt);
// The same as the node level of the discovery topics, which allows letters,
// digits, "_" and "-" only: any other byte is written as "_" and its two hex
// digits, so that two clients never share a node.
std::string DiscoveryNode(const config::MQTT& mqtt);

// Whether a master's identifier can stand as one level of its topics and as
// a discovery object id: letters, digits, "_" and "-". The service's own
// identifiers ("ms-…") always can; one edited into the settings file may not.
bool PublishableID(std::string_view id);

// The discovery messages of `master`: buttons "Сработать", "Включить всё" and
// "Выключить всё" publishing fire, on and off to its set topic, and a sensor of
// the loads on read from its state topic; all with the availability topic and
// one device named after the master. `root` is the integration's topic root.
std::vector<RetainedMessage> DiscoveryMessages(const config::Config& settings, const config::Master& master,
                                               const std::string& root);

}  // namespace qzv::app
