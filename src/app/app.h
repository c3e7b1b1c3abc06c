// The engine: owns the device registry, the event hub, the broker connection
// and the parts that work on them over the settings store, and wires the
// parts together. Each part does one job (see its header); the engine adds
// none of its own.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/action.h"
#include "app/admin.h"
#include "app/broker_connection.h"
#include "app/counts.h"
#include "app/engine_clock.h"
#include "app/firing.h"
#include "app/hub.h"
#include "app/integration_publisher.h"
#include "app/message_router.h"
#include "app/mqtt_commands.h"
#include "app/scheduler.h"
#include "app/sequencer.h"
#include "app/timings.h"
#include "app/views.h"
#include "app/workers.h"
#include "common/error.h"
#include "config/store.h"
#include "devices/registry.h"
#include "mqttc/backends.h"
#include "mqttc/client.h"

namespace qzv::app {

class App {
 public:
  // Creates the engine for an opened store (which must outlive it): an empty
  // registry, an empty activity log, the connection "disconnected". Neither
  // connects nor logs. `connections` builds the broker back-ends; `clock`
  // (which must outlive the engine) and `timings` set its time.
  explicit App(config::Store& store, mqttc::ConnFactory connections = mqttc::PahoConnFactory(),
               EngineClock& clock = SteadyEngineClock(), Timings timings = {});
  // Stops everything the engine started (connection attempts, checks,
  // sequences still running) and waits for it.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Connects in the background when a broker host is set, follows the
  // masters' schedules, and publishes the masters when the integration is
  // enabled; returns at once.
  void Start();
  // Tells the integration's status topic "offline" and disconnects from the
  // broker. Sequences still running see every later command fail.
  void Stop();

  // Stores new broker settings (a blank password keeps the stored one while
  // the login stays the same) and reconnects in the background.
  Result<config::Config> ApplyMQTT(const config::MQTT& mqtt);

  // Stores the integration settings, and reconnects in the background when
  // the connection's last will or subscriptions change with them.
  Result<config::Config> ApplyIntegration(const config::Integration& integration);

  // Replaces the settings with those of a backup (see restoredSettings),
  // keeping the previous settings file beside it, follows the schedules it
  // brings, and reconnects in the background when the broker settings or the
  // device types changed.
  Result<config::Config> RestoreSettings(const config::Config& backup, bool takeWebAddr);

  // Fires a master by hand: by its mode (nullopt) or with `action`.
  Result<void> FireMaster(const std::string& id, std::optional<Action> action);
  // Switches one device by hand.
  Result<void> SetDevice(const std::string& id, bool on) { return admin_.SetDevice(id, on); }
  // Creates (blank id) or replaces a master. Without `snapshot` (the key was
  // absent or null) a replaced master keeps its stored snapshot.
  Result<config::Config> SaveMaster(config::Master master, std::optional<std::vector<std::string>> snapshot);
  // Removes every master with this identifier; no match is no error.
  Result<config::Config> DeleteMaster(const std::string& id) { return admin_.DeleteMaster(id); }

  std::vector<MasterView> Masters() const { return admin_.Masters(); }
  app::Snapshot Snapshot() const { return admin_.Snapshot(); }

  // Time since the engine last handled a message from the broker; nullopt
  // before the first one.
  std::optional<std::chrono::milliseconds> SinceLastMessage() const { return router_.SinceLastMessage(); }
  // Time since the engine was created, at the service's start.
  std::chrono::seconds Uptime() const;

  Hub& hub() { return hub_; }
  const devices::Registry& registry() const { return reg_; }
  const config::Store& store() const { return store_; }
  const EngineCounts& counts() const { return counts_; }
  const FiringCounts& firings() const { return firings_; }
  mqttc::Client& mqtt() { return mq_; }

 private:
  // Follows settings just stored: connects anew when they ask for it, and
  // keeps the integration's topics in line.
  Result<config::Config> follow(Result<Admin::Stored> stored);

  config::Store& store_;
  EngineClock& clock_;
  const EngineClock::TimePoint created_;
  devices::Registry reg_;
  Hub hub_;
  EngineCounts counts_;
  FiringCounts firings_;
  Workers workers_;

  // The parts hold references to the client below, which is built last.
  Sequencer sequencer_;
  Admin admin_;
  BrokerConnection connection_;
  Firing firing_;
  MqttCommands commands_;
  MessageRouter router_;
  Scheduler scheduler_;
  IntegrationPublisher publisher_;

  // Declared last, so it is destroyed first: its delivery threads call into
  // everything above.
  mqttc::Client mq_;
};

}  // namespace qzv::app
