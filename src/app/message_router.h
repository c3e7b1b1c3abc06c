// Takes every message the broker delivers: the controller's description
// refills the registry, a device's state updates it and may fire masters, and
// with the integration enabled a command to a master fires it.
// Runs on the client's delivery thread, one message at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "app/broker_connection.h"
#include "app/counts.h"
#include "app/engine_clock.h"
#include "app/firing.h"
#include "app/hub.h"
#include "app/mqtt_commands.h"
#include "config/store.h"
#include "devices/registry.h"
#include "mqttc/conn.h"

namespace qzv::app {

class MessageRouter {
 public:
  // `described` is called after a description was read into the registry.
  MessageRouter(const config::Store& store, devices::Registry& registry, Hub& hub, EngineCounts& counts,
                BrokerConnection& connection, Firing& firing, MqttCommands& commands, EngineClock& clock,
                std::function<void()> described);

  void OnMessage(const mqttc::Message& message);

  // Time since the last message; nullopt before the first one. Any thread.
  std::optional<std::chrono::milliseconds> SinceLastMessage() const;

 private:
  void onDescription(const std::string& payload, const config::Config& settings);
  void onState(const std::string& id, const mqttc::Message& message);

  const config::Store& store_;
  devices::Registry& registry_;
  Hub& hub_;
  EngineCounts& counts_;
  BrokerConnection& connection_;
  Firing& firing_;
  MqttCommands& commands_;
  EngineClock& clock_;
  std::function<void()> described_;
  std::atomic<EngineClock::TimePoint> lastMessage_ = EngineClock::TimePoint::min();  // min: none yet
};

}  // namespace qzv::app
