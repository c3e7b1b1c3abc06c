// The engine: ties the settings store, the device registry, the event hub and
// the broker connection together; routes broker messages, fires masters on
// trigger edges, runs command sequences and administers masters.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/counts.h"
#include "app/hub.h"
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
  // connects nor logs. `connections` builds the broker back-ends.
  explicit App(config::Store& store, mqttc::ConnFactory connections = mqttc::PahoConnFactory());
  // Stops everything the engine started (connection attempts, checks,
  // sequences still running) and waits for it.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Connects in the background when a broker host is set; returns at once.
  void Start();
  // Disconnects from the broker. Sequences still running see every later
  // command fail.
  void Stop();

  // Stores new broker settings (a blank password keeps the stored one while
  // the login stays the same) and reconnects in the background.
  Result<config::Config> ApplyMQTT(const config::MQTT& mqtt);

  // Fires a master by hand: `action` is "" (by its mode), "on" or "off".
  Result<void> FireMaster(const std::string& id, const std::string& action);
  // Switches one device by hand.
  Result<void> SetDevice(const std::string& id, bool on);
  // Creates (blank id) or replaces a master. Without `snapshot` (the key was
  // absent or null) a replaced master keeps its stored snapshot.
  Result<config::Config> SaveMaster(config::Master master, std::optional<std::vector<std::string>> snapshot);
  // Removes every master with this identifier; no match is no error.
  Result<config::Config> DeleteMaster(const std::string& id);

  std::vector<MasterView> Masters() const;
  app::Snapshot Snapshot() const;

  // Time since the engine last handled a message from the broker; nullopt
  // before the first one.
  std::optional<std::chrono::milliseconds> SinceLastMessage() const;
  // Time since the engine was created, at the service's start.
  std::chrono::seconds Uptime() const;

  Hub& hub() { return hub_; }
  const devices::Registry& registry() const { return reg_; }
  const config::Store& store() const { return store_; }
  const EngineCounts& counts() const { return counts_; }
  const FiringCounts& firings() const { return firings_; }
  mqttc::Client& mqtt() { return mq_; }

 private:
  using Clock = std::chrono::steady_clock;

  // Routing (app.cpp).
  void startConnect(const config::Config& settings);
  void connect(const config::Config& settings, uint64_t attempt);
  void onMessage(const mqttc::Message& message);
  void onConnect();
  void handleControllerConfig(const std::string& payload, const config::Config& settings);

  // Firing (firing.cpp).
  void handleEdge(const std::string& id, const std::string& previous, const std::string& current);
  bool allowFire(const std::string& id, int debounceMs);
  // `source` names what fired it in the log: a trigger's identifier or "web".
  void execute(const config::Master& master, FiringSource kind, std::string source, const std::string& action);

  // Sequences and snapshots (sequence.cpp).
  // One firing's commands, as execute decided them.
  struct Sequence {
    config::Master master;                  // as the firing was decided on
    std::string login;                      // root of the command topics
    std::vector<devices::Device> targets;   // in load order
    std::string action;                     // "on" or "off"
    std::string source;                     // trigger identifier or "web"
    std::stop_source cancel{std::nostopstate};  // raised by a newer firing; none when unpaced
    std::stop_token shutdown = {};              // raised when the engine goes away
  };
  std::stop_source beginSequence(const std::string& id);
  void endSequence(const std::string& id, const std::stop_source& own);
  void runSequence(const Sequence& seq);
  void setFire(const std::string& id, FireInfo info);
  void saveSnapshot(const config::Master& master, const std::vector<devices::Device>& targets);
  std::vector<devices::Device> restoreSnapshot(const config::Master& master,
                                               const std::vector<devices::Device>& targets);

  // Views and events (admin.cpp).
  void emitStatus();
  void emitMasters();

  config::Store& store_;
  devices::Registry reg_;
  Hub hub_;
  EngineCounts counts_;
  FiringCounts firings_;
  const Clock::time_point created_ = Clock::now();
  std::atomic<Clock::time_point> lastMessage_ = Clock::time_point::min();  // min: none yet

  mutable std::mutex mu_;  // guards the fields below up to connectAttempt_, and nothing else
  std::map<std::string, Clock::time_point> lastFire_;
  std::map<std::string, FireInfo> fireInfo_;
  std::map<std::string, std::stop_source> seq_;
  std::optional<Clock::time_point> connectedAt_;
  bool cfgSeen_ = false;
  bool stopped_ = false;        // Stop was called: no connection attempt may follow
  uint64_t connectAttempt_ = 0;  // number of the newest connection attempt started

  // Held by a connection attempt from its check of the two fields above to
  // the end of its Reconnect, so that attempts reach the facade one at a
  // time and only the newest one connects.
  std::mutex connecting_;

  // Written only inside the store's Update, which serialises it.
  int64_t lastMasterNumber_ = 0;  // of the newest "ms-<number>" handed out

  Workers workers_;
  // Declared last, so it is destroyed first: its delivery threads call into
  // everything above.
  mqttc::Client mq_;
};

}  // namespace qzv::app
