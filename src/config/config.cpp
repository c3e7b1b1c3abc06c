/*
 * Brings a loaded settings record into canonical form: Config::Normalize fixes the web address and
 * connection limit, cleans the host list, lets MQTT::Normalize fix the broker section, trims the
 * integration topics and repairs each master.
 */
#include "config/config.h"

#include <algorithm>

#include "common/text.h"

namespace qzv::config {
namespace {

void normalizeMaster(Master& m) {
  // A debounce below 1 ms becomes 300 ms; a negative step becomes 0.
  if (m.DebounceMs < 1) m.DebounceMs = 300;
  if (m.StepMs < 0) m.StepMs = 0;
  if (IsBlank(m.Name)) m.Name = kDefaultMasterName;
}

// Host names compare without regard to case and a trailing dot; blanks and
// repeats say nothing.
void normalizeHosts(std::vector<std::string>& hosts) {
  std::vector<std::string> out;
  for (const auto& host : hosts) {
    std::string name = AsciiLower(TrimSpace(host));
    while (name.ends_with('.')) name.pop_back();
    // Keeps the first spelling of each name in its original order: " Example.COM." and
    // "example.com" give one "example.com".
    if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  }
  hosts = std::move(out);
}

}  // namespace

void MQTT::Normalize() {
  if (!PortInRange()) Port = kDefaultPort;
  if (KeepAlive < 1) KeepAlive = kDefaultKeepAlive;
  Host = std::string(TrimSpace(Host));
  Login = std::string(TrimSpace(Login));
  std::string_view version = TrimSpace(Version);
  Version = version == kVersion311 || version == "3.1" || version == "3" ? kVersion311 : kVersion5;
}

void Config::Normalize() {
  if (IsBlank(WebAddr)) WebAddr = ":8477";
  if (Web.MaxConnectionsPerClient < 0) Web.MaxConnectionsPerClient = 0;
  normalizeHosts(Web.Hosts);
  MQTT.Normalize();
  Integration.TopicRoot = std::string(TrimSpace(Integration.TopicRoot));
  Integration.DiscoveryPrefix = std::string(TrimSpace(Integration.DiscoveryPrefix));
  for (Master& m : Masters) normalizeMaster(m);
}

}  // namespace qzv::config
