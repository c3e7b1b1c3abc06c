/*
 * Builds and recognizes the MQTT topics: command, state and description topics under the broker
 * login, the integration's master topics under its root, and the subscription list that topics()
 * assembles from the settings. The recognizers work on string views without allocating and return
 * views into the topic they are given, so a result stays valid only while that topic's text lives.
 */
#include "app/topics.h"

#include <array>
#include <set>

#include "config/integration.h"
#include "devices/types.h"

namespace qzv::app {

namespace {

constexpr std::string_view kConfigLevels = "/v1/client/configs/controllers";

}  // namespace

std::string configTopic(const std::string& login) { return login + std::string(kConfigLevels); }

bool isConfigTopic(std::string_view topic, std::string_view login) {
  // The size check makes login plus levels fill the topic exactly, so starts_with and ends_with
  // together leave nothing between them: with login "u", "ux/v1/client/configs/controllers" is one
  // byte too long and fails.
  return topic.size() == login.size() + kConfigLevels.size() && topic.starts_with(login) &&
         topic.ends_with(kConfigLevels);
}

std::string commandTopic(const std::string& login, const std::string& id, const std::string& property) {
  return login + "/v1/client/devices/" + id + "/" + property;
}

std::vector<std::string> properties(const config::Config& settings) {
  std::set<std::string> names;
  // The built-in types' properties always go in; the set sorts them and drops the repeats they
  // share with user types.
  for (const auto& [name, type] : devices::builtinTypes()) names.insert(type.Property);
  for (const auto& [name, type] : settings.DeviceTypes) {
    if (!type.Property.empty()) names.insert(type.Property);
  }
  return {names.begin(), names.end()};
}

std::optional<std::string_view> stateTopicDevice(std::string_view topic) {
  constexpr size_t kLevels = 6;
  std::array<std::string_view, kLevels> levels;
  size_t count = 0;
  // Splits on '/' into levels; meeting a seventh level returns nullopt before it is stored, so the
  // six-slot array never overflows.
  for (size_t slash = 0; slash != std::string_view::npos; ++count) {
    if (count == kLevels) return std::nullopt;
    slash = topic.find('/');
    levels[count] = topic.substr(0, slash);
    topic.remove_prefix(slash == std::string_view::npos ? topic.size() : slash + 1);
  }
  // Only the third and fourth levels are checked, and empty levels are allowed:
  // "u/v1/server/devices/d7/State" yields "d7".
  if (count != kLevels || levels[2] != "server" || levels[3] != "devices") return std::nullopt;
  return levels[4];
}

std::vector<std::string> stateTopics(const std::string& login, const std::vector<std::string>& properties) {
  std::vector<std::string> out;
  for (const auto& property : properties) out.push_back(login + "/v1/server/devices/+/" + property);
  return out;
}

std::string integrationStatusTopic(const std::string& root) { return root + "/status"; }

std::string masterStateTopic(const std::string& root, const std::string& id) { return root + "/" + id + "/state"; }

std::string masterSetTopic(const std::string& root, const std::string& id) { return root + "/" + id + "/set"; }

std::optional<std::string_view> masterOfSetTopic(std::string_view topic, std::string_view root) {
  constexpr std::string_view kSet = "/set";
  // The length check refuses a topic with no room for an id, e.g. root "r" and "r/set" (5 bytes,
  // at least 6 needed).
  if (!topic.starts_with(root) || !topic.ends_with(kSet) || topic.size() < root.size() + 1 + kSet.size()) {
    return std::nullopt;
  }
  topic.remove_prefix(root.size());
  topic.remove_suffix(kSet.size());
  if (!topic.starts_with('/')) return std::nullopt;
  topic.remove_prefix(1);
  // An empty id, or one spanning several levels such as "r/a/b/set", is refused, so only what the
  // single-level "+" filter can match is returned.
  if (topic.empty() || topic.find('/') != std::string_view::npos) return std::nullopt;
  return topic;
}

std::vector<std::string> topics(const config::Config& settings) {
  const std::string& login = settings.MQTT.Login;
  // Without a login no topic has a root, so nothing is subscribed.
  if (login.empty()) return {};
  std::vector<std::string> out = {configTopic(login)};
  for (auto& t : stateTopics(login, properties(settings))) out.push_back(std::move(t));
  // One "+" filter covers every master's set topic; masterOfSetTopic later extracts the id.
  if (settings.Integration.Enabled) out.push_back(config::TopicRoot(settings) + "/+/set");
  return out;
}

}  // namespace qzv::app
