#include "app/views.h"

#include "config/file_format.h"

namespace qzv::app {

void to_json(Json& j, const FireInfo& f) {
  j = Json{{"time", f.Time},       {"source", f.Source}, {"action", ActionName(f.Action)},
           {"applied", f.Applied}, {"total", f.Total},   {"inProgress", f.InProgress}};
}

void to_json(Json& j, const MasterView& v) {
  j = config::masterToJson(v.Master);
  j["loadsOn"] = v.LoadsOn;
  j["loadsTotal"] = v.LoadsTotal;
  j["missing"] = v.Missing;
  if (v.LastFire) j["lastFire"] = *v.LastFire;
}

void to_json(Json& j, const MQTTView& v) {
  j = Json{{"host", v.Host}, {"port", v.Port},           {"login", v.Login},     {"clientId", v.ClientID},
           {"tls", v.TLS},   {"keepAlive", v.KeepAlive}, {"version", v.Version}, {"hasPassword", v.HasPassword}};
}

void to_json(Json& j, const Snapshot& s) {
  j = Json{{"status", s.Status},   {"mqtt", s.MQTT},
           {"devices", s.Devices}, {"masters", s.Masters},
           {"logs", s.Logs},       {"configTopic", s.ConfigTopic},
           {"configPath", s.ConfigPath}, {"version", s.Version},
           {"buildTime", s.BuildTime}};
}

}  // namespace qzv::app
