#include "app/mqtt_commands.h"

#include <fmt/format.h>

#include "common/text.h"

namespace qzv::app {
namespace {

// How much of an unknown payload the warning quotes, in bytes.
constexpr size_t kQuoted = 40;

// The first kQuoted bytes of `payload`, not cutting a UTF-8 character.
std::string_view quotedPart(std::string_view payload) {
  if (payload.size() <= kQuoted) return payload;
  size_t end = kQuoted;
  while (end > 0 && (static_cast<unsigned char>(payload[end]) & 0xC0) == 0x80) --end;
  return payload.substr(0, end);
}

}  // namespace

void MqttCommands::OnCommand(const std::string& id, const mqttc::Message& message) {
  if (message.Retained) {
    hub_.Log(LogLevel::Warn, fmt::format("Интеграция: команда в {} пришла с флагом retain — не выполняю",
                                         OneLine(message.Topic)));
    return;
  }
  // An empty payload is how a retained message is deleted, not a command.
  if (message.Payload.empty()) return;
  // Panels and flows differ in case and trailing line breaks; nothing else is guessed.
  std::string command = AsciiLower(TrimSpace(message.Payload));
  std::optional<Action> action;
  if (command != "fire") {
    action = ParseAction(command);
    if (!action) {
      hub_.Log(LogLevel::Warn, fmt::format("Интеграция: неизвестная команда «{}» в {} — ожидается on, off или fire",
                                           OneLine(quotedPart(message.Payload)), OneLine(message.Topic)));
      return;
    }
  }
  if (auto fired = fire_(id, action); !fired) {
    hub_.Log(LogLevel::Warn,
             fmt::format("Интеграция: команда в {} не выполнена: {}", OneLine(message.Topic), fired.error().text));
  }
}

}  // namespace qzv::app
