#include "config/config.h"

#include <algorithm>

#include "common/text.h"

namespace qzv::config {
namespace {

std::string normalizeVersion(std::string_view version) {
  auto v = TrimSpace(version);
  return v == "3.1.1" || v == "3.1" || v == "3" ? "3.1.1" : "5.0";
}

void normalizeMaster(Master& m) {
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
    if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  }
  hosts = std::move(out);
}

}  // namespace

void Config::Normalize() {
  if (IsBlank(WebAddr)) WebAddr = ":8477";
  if (Web.MaxConnectionsPerClient < 0) Web.MaxConnectionsPerClient = 0;
  normalizeHosts(Web.Hosts);
  if (MQTT.Port < 1 || MQTT.Port > 65535) MQTT.Port = 1883;
  if (MQTT.KeepAlive < 1) MQTT.KeepAlive = 30;
  MQTT.Host = std::string(TrimSpace(MQTT.Host));
  MQTT.Login = std::string(TrimSpace(MQTT.Login));
  MQTT.Version = normalizeVersion(MQTT.Version);
  for (Master& m : Masters) normalizeMaster(m);
}

}  // namespace qzv::config
