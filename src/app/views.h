// What browsers read of the engine: a master's last firing, masters with
// live figures, the broker settings without the password, and the whole
// state view a page loads before it follows the event stream.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/action.h"
#include "app/hub.h"
#include "common/json.h"
#include "config/config.h"
#include "devices/device.h"
#include "mqttc/status.h"

namespace qzv::app {

// Progress or result of a master's most recent firing.
struct FireInfo {
  std::string Time;    // local time of day the record was written, HH:MM:SS
  std::string Source;  // the trigger device's identifier, or "web"
  app::Action Action = Action::Off;
  int Applied = 0;     // commands published successfully so far
  int Total = 0;       // commands in the sequence
  bool InProgress = false;
};
void to_json(Json& j, const FireInfo& f);

// When a master's schedule fires next, as the box's wall clock will show it.
struct ScheduledTime {
  int32_t Weekday = 0;  // ISO: 1 is Monday
  std::string At;       // HH:MM
};

// A master with the figures of the moment: its stored keys at the top level,
// then loadsOn, loadsTotal, missing, once it fired lastFire and, while it is
// enabled and has a schedule, nextScheduled.
struct MasterView {
  config::Master Master;
  int LoadsOn = 0;                   // loads in the registry whose state is "True"
  int LoadsTotal = 0;                // loads in the registry
  std::vector<std::string> Missing;  // loads, then triggers, not in the registry
  std::optional<FireInfo> LastFire;
  std::optional<ScheduledTime> NextScheduled;
};
void to_json(Json& j, const MasterView& v);

// The broker settings as browsers see them: the password only as a flag.
struct MQTTView {
  std::string Host;
  int Port = 0;
  std::string Login;
  std::string ClientID;
  bool TLS = false;
  int KeepAlive = 0;
  std::string Version;
  bool HasPassword = false;
};
void to_json(Json& j, const MQTTView& v);

// The whole state view (unrelated to a master's snapshot list).
struct Snapshot {
  mqttc::Status Status;
  MQTTView MQTT;
  std::shared_ptr<const std::string> Devices;  // as JSON text (Registry::ListJson)
  std::vector<MasterView> Masters;
  std::vector<LogEntry> Logs;
  std::string ConfigTopic;
  std::string ConfigPath;
  std::string Version;
  std::string BuildTime;
};
// The state view as compact JSON text, with the device list as it was encoded.
std::string EncodeSnapshot(const Snapshot& s);

}  // namespace qzv::app
