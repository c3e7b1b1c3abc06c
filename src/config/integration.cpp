/*
 * Validates the topic root and discovery prefix and resolves the root in use. CheckIntegration
 * trims each field and runs it through CheckTopicRoot, putting the field name before the first
 * failure. TopicRoot uses a default built from the login when the stored root is empty.
 */
#include "config/integration.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/text.h"

namespace qzv::config {

Result<void> CheckTopicRoot(std::string_view root) {
  // The checks run in a fixed order and the first failure wins; an empty root passes every one of
  // them.
  if (root.find_first_of("+#") != std::string_view::npos) return Fail("недопустимы символы «+» и «#»");
  if (root.starts_with('$')) return Fail("не может начинаться с «$»");
  if (root.starts_with('/') || root.ends_with('/') || root.find("//") != std::string_view::npos) {
    return Fail("пустой уровень — «/» в начале, в конце или два подряд");
  }
  if (std::any_of(root.begin(), root.end(), [](char c) { return static_cast<unsigned char>(c) < ' ' || c == 0x7f; })) {
    return Fail("недопустимы управляющие символы");
  }
  // Counted in bytes, so a Cyrillic letter takes two.
  if (root.size() > kMaxTopicRoot) return Fail(fmt::format("длиннее {} байт", kMaxTopicRoot));
  return {};
}

Result<void> CheckIntegration(const Integration& integration, std::string_view rootName,
                              std::string_view prefixName) {
  for (auto [name, value] : {std::pair{rootName, &integration.TopicRoot},
                             std::pair{prefixName, &integration.DiscoveryPrefix}}) {
    if (auto ok = CheckTopicRoot(TrimSpace(*value)); !ok) return Fail(fmt::format("{}: {}", name, ok.error().text));
  }
  return {};
}

std::string DefaultTopicRoot(const std::string& login) {
  // A login "u1" gives "u1/masterswitch".
  return login.empty() ? "masterswitch" : login + "/masterswitch";
}

std::string TopicRoot(const Config& settings) {
  if (!settings.Integration.TopicRoot.empty()) return settings.Integration.TopicRoot;
  return DefaultTopicRoot(settings.MQTT.Login);
}

}  // namespace qzv::config
