// The settings record: everything the service keeps between runs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/modes.h"

namespace qzv::config {

// The broker settings' defaults and the two protocol versions as stored.
inline constexpr int32_t kDefaultPort = 1883;
inline constexpr int32_t kDefaultKeepAlive = 30;  // seconds
inline constexpr std::string_view kVersion311 = "3.1.1";
inline constexpr std::string_view kVersion5 = "5.0";

// Broker settings. The password lives here in clear, in memory only; the
// settings file carries it sealed.
struct MQTT {
  std::string Host;
  int32_t Port = 0;
  std::string Login;  // also the root of every controller topic
  std::string Password;
  std::string ClientID;  // empty: generated for each connection
  bool TLS = false;
  int32_t KeepAlive = 0;  // seconds
  std::string Version;    // kVersion311 or kVersion5 once normalised

  bool operator==(const MQTT&) const = default;
  // Whether Port is a TCP port (1–65535).
  bool PortInRange() const { return Port >= 1 && Port <= 65535; }
  // Defaults for a port out of range and a keep-alive below 1, host and
  // login trimmed, "3", "3.1" and "3.1.1" as 3.1.1 and anything else as 5.0.
  void Normalize();
};

// A time of the week at which a master fires on its own, by the box's clock.
struct ScheduleEntry {
  int32_t Minute = 0;          // of the local day: 0 is 00:00, 1439 is 23:59
  std::vector<int32_t> Days;   // ISO weekdays, 1 is Monday; empty: every day
  std::string Action;          // "on", "off", or "" to fire by the master's mode

  bool operator==(const ScheduleEntry&) const = default;
};

// One master switch.
struct Master {
  std::string ID;
  std::string Name;
  bool Enabled = false;
  config::Mode Mode = Mode::Toggle;
  config::Edge Edge = Edge::Rising;
  int32_t DebounceMs = 0;
  int32_t StepMs = 0;
  std::vector<std::string> Triggers;
  std::vector<std::string> Loads;     // in the order commands are sent
  std::vector<std::string> Snapshot;  // loads that were on at the last "off" of a "restore" master
  std::vector<ScheduleEntry> Schedule;
};

// The web interface's settings beyond its address. A zero stands for the
// default and keeps the field out of the settings file.
struct Web {
  int32_t MaxConnectionsPerClient = 0;  // open connections from one client address; 0: 64
  // Names the page may be reached under besides IP literals, localhost and
  // the machine's own name: lower case, without a trailing dot.
  std::vector<std::string> Hosts;
  std::string PasswordHash;  // the page's password as an argon2id string; empty: no password
  std::string TlsCert;       // PEM files that make the page HTTPS only; both or neither
  std::string TlsKey;

  bool operator==(const Web&) const = default;
};

// Masters published on the broker for other systems: their state, commands
// to them, and Home Assistant's discovery. Off unless enabled.
struct Integration {
  bool Enabled = false;
  std::string TopicRoot;        // empty: <login>/masterswitch
  std::string DiscoveryPrefix;  // empty: no discovery; usually "homeassistant"

  bool operator==(const Integration&) const = default;
};

// A device type the user adds to (or overrides among) the built-in ones.
struct DeviceType {
  std::string Property;
  bool Controllable = false;

  bool operator==(const DeviceType&) const = default;
};

struct Config {
  std::string WebAddr;
  config::Web Web;
  config::MQTT MQTT;
  config::Integration Integration;
  std::vector<Master> Masters;
  // Keyed by the controller's type name; std::map keeps the byte order the
  // settings file writes them in.
  std::map<std::string, DeviceType> DeviceTypes;

  // Brings the record into canonical form in place: defaults for missing or
  // out-of-range values, trimmed host and login, the two protocol versions.
  void Normalize();
  // A deep copy; changing it never changes this record.
  Config Clone() const { return *this; }
};

// Name given to a master whose name is blank.
inline constexpr const char* kDefaultMasterName = "Мастер-выключатель";

}  // namespace qzv::config
