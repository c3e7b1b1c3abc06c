// Administration of the broker settings and masters, switching single
// devices by hand, and the views browsers read. Called by HTTP handlers on
// their threads; the views also by the engine's other parts.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/counts.h"
#include "app/engine_clock.h"
#include "app/hub.h"
#include "app/sequencer.h"
#include "app/views.h"
#include "common/error.h"
#include "config/store.h"
#include "devices/registry.h"
#include "mqttc/client.h"

namespace qzv::app {

class Admin {
 public:
  Admin(config::Store& store, const devices::Registry& registry, Hub& hub, EngineCounts& counts,
        mqttc::Client& client, const Sequencer& sequencer, const EngineClock& clock);

  // Stores new broker settings: a blank password keeps the stored one while
  // the login stays the same. Connecting with them is the caller's part.
  Result<config::Config> ApplyMQTT(const config::MQTT& mqtt);
  // What was stored, and whether the connection must be made anew for it.
  struct Stored {
    config::Config settings;
    bool reconnect = false;
  };
  // Stores the integration settings; the connection must be made anew when
  // its last will or subscriptions change (switched on or off, another root)
  // and a broker is set.
  Result<Stored> ApplyIntegration(const config::Integration& integration);
  // Replaces the settings with those of a backup (see restoredSettings),
  // keeping the previous settings file beside it. The connection must be
  // made anew when the broker settings, the integration or the device types
  // (which the subscriptions and the reading of the description follow)
  // changed. Connecting with them is the caller's part.
  Result<Stored> RestoreSettings(const config::Config& backup, bool takeWebAddr);
  // Switches one device by hand.
  Result<void> SetDevice(const std::string& id, bool on);
  // Creates (blank id) or replaces a master. Without `snapshot` (the key was
  // absent or null) a replaced master keeps its stored snapshot.
  Result<config::Config> SaveMaster(config::Master master, std::optional<std::vector<std::string>> snapshot);
  // Removes every master with this identifier; no match is no error.
  Result<config::Config> DeleteMaster(const std::string& id);

  std::vector<MasterView> Masters() const;
  app::Snapshot Snapshot() const;
  // Sends the masters' view to the event stream.
  void EmitMasters();

 private:
  std::string newMasterID(const config::Config& settings);

  config::Store& store_;
  const devices::Registry& registry_;
  Hub& hub_;
  EngineCounts& counts_;
  mqttc::Client& client_;
  const Sequencer& sequencer_;
  const EngineClock& clock_;

  std::mutex idMu_;                // guards lastMasterNumber_
  int64_t lastMasterNumber_ = 0;  // of the newest "ms-<number>" handed out
};

}  // namespace qzv::app
