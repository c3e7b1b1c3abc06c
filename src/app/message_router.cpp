/*
 * Routes each delivered message by topic: the controller's description replaces the registry, and
 * a state message updates one device and may pass the change to firing. With the integration on, a
 * master's set topic goes to the commands handler instead. Settings are read once per message from
 * the store.
 */
#include "app/message_router.h"

#include <memory>

#include <fmt/format.h>

#include "app/topics.h"
#include "common/text.h"
#include "config/integration.h"
#include "devices/parser.h"

namespace qzv::app {
namespace {

// The parser's table of user device types: lower-case names, the settings'
// spelling as the title.
std::map<std::string, devices::TypeInfo> userTypes(const config::Config& settings) {
  std::map<std::string, devices::TypeInfo> types;
  // Names that differ only in case share one key, and the later one visited wins; "Boiler" becomes
  // the key "boiler" with the title "Boiler".
  for (const auto& [name, t] : settings.DeviceTypes) types[AsciiLower(name)] = {t.Property, t.Controllable, name};
  return types;
}

}  // namespace

// Every collaborator is held by reference, so each must outlive the router.
MessageRouter::MessageRouter(const config::Store& store, devices::Registry& registry, Hub& hub, EngineCounts& counts,
                             BrokerConnection& connection, Firing& firing, MqttCommands& commands,
                             EngineClock& clock, std::function<void()> described)
    : store_(store),
      registry_(registry),
      hub_(hub),
      counts_(counts),
      connection_(connection),
      firing_(firing),
      commands_(commands),
      clock_(clock),
      described_(std::move(described)) {}

std::optional<std::chrono::milliseconds> MessageRouter::SinceLastMessage() const {
  EngineClock::TimePoint last = lastMessage_;
  if (last == EngineClock::TimePoint::min()) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now() - last);
}

void MessageRouter::OnMessage(const mqttc::Message& message) {
  // Stamped before routing, so every message, even one counted as other, resets the silence that
  // SinceLastMessage measures.
  lastMessage_ = clock_.Now();
  std::shared_ptr<const config::Config> settings = store_.Current();
  if (isConfigTopic(message.Topic, settings->MQTT.Login)) {
    ++counts_.descriptionMessages;
    onDescription(message.Payload, *settings);
    return;
  }
  // Looked for only with the integration on, and only on topics that can be
  // one: the state messages pay nothing for it.
  if (settings->Integration.Enabled && message.Topic.ends_with("/set")) {
    if (auto master = masterOfSetTopic(message.Topic, config::TopicRoot(*settings))) {
      commands_.OnCommand(std::string(*master), message);
      return;
    }
  }
  std::optional<std::string_view> id = stateTopicDevice(message.Topic);
  if (!id) {
    ++counts_.otherMessages;
    return;
  }
  ++counts_.stateMessages;
  onState(std::string(*id), message);
}

void MessageRouter::onState(const std::string& id, const mqttc::Message& message) {
  std::optional<devices::Power> power = devices::ParsePower(message.Payload);
  // An unreadable power payload is dropped silently, after it was already counted as a state
  // message.
  if (!power) return;
  auto change = registry_.SetState(id, *power);
  if (!change.found) return;
  if (change.changed) {
    if (auto device = registry_.Get(id)) {
      hub_.EmitEncodedBy(EventType::Device, [device = std::move(*device)] { return devices::EncodeDevice(device); });
    }
  }
  // Firing reacts only to live changes. An unchanged state, a retained replay or a message while
  // the connection is settling leaves only the registry and the page updated.
  if (!change.changed || message.Retained || connection_.Settling()) return;
  firing_.OnStateChange(id, change.previous, *power);
}

void MessageRouter::onDescription(const std::string& payload, const config::Config& settings) {
  // Reported first, even when the payload is blank or fails to parse.
  connection_.DescriptionArrived();
  if (IsBlank(payload)) {
    hub_.Log(LogLevel::Warn, "Конфигурация контроллера пуста");
    // A blank description empties the registry and is not followed by described_.
    registry_.Replace({});
    hub_.EmitEncoded(EventType::Devices, registry_.ListJson());
    return;
  }
  auto parsed = devices::Parse(payload, userTypes(settings));
  // On a parse error the previous registry stays as it was, and no list is emitted.
  if (!parsed) {
    hub_.Log(LogLevel::Error, "Не удалось разобрать конфигурацию контроллера: " + parsed.error().text);
    return;
  }
  size_t count = parsed->size();
  registry_.Replace(std::move(*parsed));
  hub_.Log(LogLevel::Ok, fmt::format("Конфигурация контроллера получена: устройств — {}", count));
  hub_.EmitEncoded(EventType::Devices, registry_.ListJson());
  described_();
}

}  // namespace qzv::app
