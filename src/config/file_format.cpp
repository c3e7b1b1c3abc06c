/*
 * Converts between the settings record and the JSON text of the settings file and of backups.
 * Writing builds a Json tree section by section, leaving out optional sections that equal their
 * defaults, and dumps it escaped. Reading parses the text, takes the top-level scalars through
 * JsonFields, then reads each section in turn, stopping at the first that fails. Masters have
 * their own pair of functions because the views use them too; backups wrap the file functions and
 * drop the web section.
 */
#include "config/file_format.h"

#include <fmt/format.h>

#include "config/integration.h"
#include "config/schedule_format.h"

namespace qzv::config {
namespace {

Json stringList(const std::vector<std::string>& items) {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(item);
  return list;
}

Json mqttToJson(const MQTT& m) {
  // The password is not part of this object; encodeFile adds only its sealed form beside it.
  return Json{{"host", m.Host},     {"port", m.Port},           {"login", m.Login},    {"clientId", m.ClientID},
              {"tls", m.TLS},       {"keepAlive", m.KeepAlive}, {"version", m.Version}};
}

// Only the fields in use, so that a file without them stays as it was.
Json webToJson(const Web& w) {
  Json web = Json::object();
  // Zero and empty values stay out, matching Web's rule that zero means the default.
  if (w.MaxConnectionsPerClient != 0) web["maxConnectionsPerClient"] = w.MaxConnectionsPerClient;
  if (!w.Hosts.empty()) web["hosts"] = stringList(w.Hosts);
  if (!w.PasswordHash.empty()) web["passwordHash"] = w.PasswordHash;
  if (!w.TlsCert.empty()) web["tlsCert"] = w.TlsCert;
  if (!w.TlsKey.empty()) web["tlsKey"] = w.TlsKey;
  return web;
}

Json integrationToJson(const Integration& i) {
  return Json{{"enabled", i.Enabled}, {"topicRoot", i.TopicRoot}, {"discoveryPrefix", i.DiscoveryPrefix}};
}

// Absent and null members leave the fields at their zero values.
bool absent(const Json* v) { return v == nullptr || v->is_null(); }

Error notA(const std::string& field, const char* expected) {
  return Error{"поле «" + field + "»: ожидается " + expected};
}

// The members of each settings object; a type error names the first one read.
void getFields(JsonFields& f, MQTT& m) { ReadMQTTFields(f, m, false); }

void getFields(JsonFields& f, Web& w) {
  f.Get("maxConnectionsPerClient", w.MaxConnectionsPerClient);
  f.Get("hosts", w.Hosts);
  f.Get("passwordHash", w.PasswordHash);
  f.Get("tlsCert", w.TlsCert);
  f.Get("tlsKey", w.TlsKey);
}

void getFields(JsonFields& f, Integration& i) {
  f.Get("enabled", i.Enabled);
  f.Get("topicRoot", i.TopicRoot);
  f.Get("discoveryPrefix", i.DiscoveryPrefix);
}

void getFields(JsonFields& f, DeviceType& t) {
  f.Get("property", t.Property);
  f.Get("controllable", t.Controllable);
}

// Reads the object `name` into `record`; absent or null leaves it as it is.
template <typename Record>
Result<void> readObject(const Json* v, const std::string& name, Record& record) {
  if (absent(v)) return {};
  if (!v->is_object()) return std::unexpected(notA(name, "объект"));
  // The prefix ("web.") puts the section's name before each member's in error texts.
  JsonFields f(*v, name + ".");
  getFields(f, record);
  return f.Done();
}

// The topics are checked as a request's are: a root the service may not
// publish under makes the file unreadable rather than the broker refuse it.
Result<void> readIntegration(const Json* v, Integration& integration) {
  if (auto ok = readObject(v, "integration", integration); !ok) return ok;
  // Runs only after the object was read without error, on the values just read.
  return CheckIntegration(integration, "поле «integration.topicRoot»", "поле «integration.discoveryPrefix»");
}

Result<void> readMasters(const Json* v, std::vector<Master>& masters) {
  if (absent(v)) return {};
  if (!v->is_array()) return std::unexpected(notA("masters", "массив"));
  for (size_t i = 0; i < v->size(); ++i) {
    // Each master's path carries its index, "masters[2]." for the third, so an error names the one
    // at fault.
    auto m = masterFromJson((*v)[i], fmt::format("masters[{}].", i));
    if (!m) return std::unexpected(m.error());
    masters.push_back(std::move(*m));
  }
  return {};
}

Result<void> readDeviceTypes(const Json* v, std::map<std::string, DeviceType>& types) {
  if (absent(v)) return {};
  if (!v->is_object()) return std::unexpected(notA("deviceTypes", "объект"));
  for (const auto& [name, value] : v->items()) {
    // types[name] creates a default entry first, so a null value still adds the type with an empty
    // property and not controllable.
    if (auto ok = readObject(&value, "deviceTypes." + name, types[name]); !ok) return ok;
  }
  return {};
}

}  // namespace

void ReadMQTTFields(JsonFields& f, MQTT& m, bool withPassword) {
  f.Get("host", m.Host);
  f.Get("port", m.Port);
  f.Get("login", m.Login);
  if (withPassword) f.Get("password", m.Password);
  f.Get("clientId", m.ClientID);
  f.Get("tls", m.TLS);
  f.Get("keepAlive", m.KeepAlive);
  f.Get("version", m.Version);
}

Json masterToJson(const Master& m) {
  Json master{{"id", m.ID},
              {"name", m.Name},
              {"enabled", m.Enabled},
              {"mode", ModeName(m.Mode)},
              {"edge", EdgeName(m.Edge)},
              {"debounceMs", m.DebounceMs},
              {"stepMs", m.StepMs},
              {"triggers", stringList(m.Triggers)},
              {"loads", stringList(m.Loads)},
              {"snapshot", stringList(m.Snapshot)}};
  // Only when used, so that the files of masters without one stay as they were.
  if (!m.Schedule.empty()) master["schedule"] = scheduleToJson(m.Schedule);
  return master;
}

Result<Master> masterFromJson(const Json& object, const std::string& path) {
  Master m;
  // A null entry yields a master with every field at its default.
  if (object.is_null()) return m;
  // Drops the path's trailing dot: "masters[0]." names the field "masters[0]".
  if (!object.is_object()) return std::unexpected(notA(path.substr(0, path.size() - 1), "объект"));
  JsonFields f(object, path);
  f.Get("id", m.ID);
  f.Get("name", m.Name);
  f.Get("enabled", m.Enabled);
  // An unknown mode or edge falls back to the default rather than failing:
  // the settings file of an older or newer release must still load.
  std::string mode(ModeName(m.Mode));
  std::string edge(EdgeName(m.Edge));
  f.Get("mode", mode);
  f.Get("edge", edge);
  m.Mode = ParseMode(mode).value_or(Mode::Toggle);
  m.Edge = ParseEdge(edge).value_or(Edge::Rising);
  f.Get("debounceMs", m.DebounceMs);
  f.Get("stepMs", m.StepMs);
  f.Get("triggers", m.Triggers);
  f.Get("loads", m.Loads);
  f.Get("snapshot", m.Snapshot);
  // The schedule is read only after the flat fields pass, and with the same path prefix.
  if (auto ok = f.Done(); !ok) return std::unexpected(ok.error());
  auto schedule = scheduleFromJson(f.Find("schedule"), path);
  if (!schedule) return std::unexpected(schedule.error());
  m.Schedule = std::move(*schedule);
  return m;
}

std::string encodeFile(const Config& cfg, const std::string& sealedPassword) {
  Json file;
  file["webAddr"] = cfg.WebAddr;
  // Compares with a default-constructed Web so that a box without web settings writes no "web"
  // key.
  if (cfg.Web != Web{}) file["web"] = webToJson(cfg.Web);
  file["mqtt"] = mqttToJson(cfg.MQTT);
  if (!sealedPassword.empty()) file["mqttPasswordEnc"] = sealedPassword;
  // Only when used, so that a file without it stays as it was.
  if (cfg.Integration != Integration{}) file["integration"] = integrationToJson(cfg.Integration);
  Json masters = Json::array();
  // The "masters" key is written even with no masters, as an empty array.
  for (const auto& m : cfg.Masters) masters.push_back(masterToJson(m));
  file["masters"] = std::move(masters);
  if (!cfg.DeviceTypes.empty()) {
    Json types = Json::object();
    for (const auto& [name, t] : cfg.DeviceTypes) {
      types[name] = Json{{"property", t.Property}, {"controllable", t.Controllable}};
    }
    file["deviceTypes"] = std::move(types);
  }
  return EscapeHtmlChars(DumpJson(file, 2));
}

Result<FileContents> decodeFile(std::string_view text) {
  auto doc = ParseJson(text);
  if (!doc) return std::unexpected(doc.error());
  // A document that parses but is not an object, such as an array or a number, is rejected.
  if (!doc->is_object()) return Fail("ожидается JSON-объект");
  JsonFields f(*doc, "");
  FileContents out;
  f.Get("webAddr", out.cfg.WebAddr);
  f.Get("mqttPasswordEnc", out.sealedPassword);
  // Sections are read in a fixed order and the first failure ends the chain, so its error is the
  // one returned and later sections stay unread.
  auto ok = f.Done();
  if (ok) ok = readObject(f.Find("web"), "web", out.cfg.Web);
  if (ok) ok = readObject(f.Find("mqtt"), "mqtt", out.cfg.MQTT);
  if (ok) ok = readIntegration(f.Find("integration"), out.cfg.Integration);
  if (ok) ok = readMasters(f.Find("masters"), out.cfg.Masters);
  if (ok) ok = readDeviceTypes(f.Find("deviceTypes"), out.cfg.DeviceTypes);
  if (!ok) return std::unexpected(ok.error());
  return out;
}

std::string encodeBackup(const Config& cfg) {
  Config shared = cfg.Clone();
  // The web section belongs to this box, and the empty sealed password keeps "mqttPasswordEnc"
  // out.
  shared.Web = {};
  return encodeFile(shared, "");
}

Result<Config> decodeBackup(std::string_view text) {
  auto decoded = decodeFile(text);
  if (!decoded) return std::unexpected(decoded.error());
  // Any web section found is discarded before normalising, so restoring a backup never changes
  // this box's web access.
  decoded->cfg.Web = {};
  decoded->cfg.Normalize();
  return std::move(decoded->cfg);
}

}  // namespace qzv::config
