// The MQTT topic plan: every topic lies under the broker login, the root the
// controller's topics share.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace qzv::app {

// <login>/v1/client/configs/controllers: the controller's retained description.
std::string configTopic(const std::string& login);
// Whether `topic` is configTopic(login), without building it: asked of every message.
bool isConfigTopic(std::string_view topic, std::string_view login);

// <login>/v1/client/devices/<id>/<property>: commands to one device.
std::string commandTopic(const std::string& login, const std::string& id, const std::string& property);

// The state properties to follow, ascending byte order, no repeats: those of
// the built-in types ("Enabled", "State") and the non-empty property of every
// user device type.
std::vector<std::string> properties(const config::Config& settings);

// The device identifier of a state message's topic, whose levels are
// <login>/v1/server/devices/<id>/<property>; nullopt for any other topic.
std::optional<std::string_view> stateTopicDevice(std::string_view topic);

// <login>/v1/server/devices/+/<property> for each property, in order.
std::vector<std::string> stateTopics(const std::string& login, const std::vector<std::string>& properties);

// The masters' own topics under the integration's root (config::TopicRoot),
// for other systems: <root>/status, <root>/<id>/state, <root>/<id>/set.
std::string integrationStatusTopic(const std::string& root);
std::string masterStateTopic(const std::string& root, const std::string& id);
std::string masterSetTopic(const std::string& root, const std::string& id);
// The master identifier of a topic <root>/<id>/set; nullopt for any other topic.
std::optional<std::string_view> masterOfSetTopic(std::string_view topic, std::string_view root);

// The subscription list: the description's topic, the state filters, and
// with the integration enabled <root>/+/set; empty when the login is empty.
std::vector<std::string> topics(const config::Config& settings);

}  // namespace qzv::app
