/*
 * Converts the engine's views to JSON for browsers, fixing the key names and, because Json keeps
 * insertion order, their order. EncodeSnapshot writes the whole state view as one object around
 * the device list's ready text.
 */
#include "app/views.h"

#include <fmt/format.h>

#include "config/file_format.h"

namespace qzv::app {

void to_json(Json& j, const FireInfo& f) {
  j = Json{{"time", f.Time},       {"source", f.Source}, {"action", ActionName(f.Action)},
           {"applied", f.Applied}, {"total", f.Total},   {"inProgress", f.InProgress}};
}

void to_json(Json& j, const MasterView& v) {
  // The master's stored keys come first and the live figures are appended after them; lastFire and
  // nextScheduled appear only when set.
  j = config::masterToJson(v.Master);
  j["loadsOn"] = v.LoadsOn;
  j["loadsTotal"] = v.LoadsTotal;
  j["missing"] = v.Missing;
  if (v.LastFire) j["lastFire"] = *v.LastFire;
  if (v.NextScheduled) j["nextScheduled"] = Json{{"day", v.NextScheduled->Weekday}, {"at", v.NextScheduled->At}};
}

void to_json(Json& j, const MQTTView& v) {
  j = Json{{"host", v.Host}, {"port", v.Port},           {"login", v.Login},     {"clientId", v.ClientID},
           {"tls", v.TLS},   {"keepAlive", v.KeepAlive}, {"version", v.Version}, {"hasPassword", v.HasPassword}};
}

// Devices must be non-null and hold valid JSON text, because it is inserted as it stands between
// the other members.
std::string EncodeSnapshot(const Snapshot& s) {
  // Member by member, so that the device list goes in as text rather than
  // through a document tree.
  return fmt::format(
      R"({{"status":{},"mqtt":{},"devices":{},"masters":{},"logs":{},"configTopic":{},"configPath":{},)"
      R"("version":{},"buildTime":{}}})",
      DumpJson(s.Status), DumpJson(s.MQTT), *s.Devices, DumpJson(s.Masters), DumpJson(s.Logs),
      DumpJson(s.ConfigTopic), DumpJson(s.ConfigPath), DumpJson(s.Version), DumpJson(s.BuildTime));
}

}  // namespace qzv::app
