/*
 * Turns API request bodies into typed records. decodeObject parses the first JSON value and maps
 * null to an empty object; decodeWith then runs a per-request field reader over JsonFields and
 * asks Done for the first problem the reads met, so a bad value in any one field refuses the whole
 * body. Web and integration settings start from the stored record, so a field the body leaves out
 * keeps its value. Masters take their own decoder, and integration settings get a further check
 * after merging.
 */
#include "web/requests.h"

#include <utility>

#include "common/json.h"
#include "common/json_fields.h"
#include "config/file_format.h"
#include "config/integration.h"

namespace qzv::web {
namespace {

Result<Json> decodeObject(std::string_view body) {
  auto value = ParseFirstJsonValue(body);
  if (!value) return value;
  // Mapping null to an empty object lets a null body pass as one with no keys, leaving every field
  // at its starting value.
  if (value->is_null()) return Json::object();
  if (!value->is_object()) return Fail("некорректный JSON: ожидается объект");
  return value;
}

// Decodes an object into `record` (a blank one, or the stored values that the
// fields given replace), whose fields `read` takes from JsonFields.
template <typename Record, typename Read>
Result<Record> decodeWith(std::string_view body, Read read, Record record = {}) {
  auto object = decodeObject(body);
  if (!object) return std::unexpected(object.error());
  JsonFields fields(*object, "");
  // The reader returns nothing; a failing Get is reported only through Done, so Done must run
  // after every read.
  read(fields, record);
  if (auto done = fields.Done(); !done) return std::unexpected(done.error());
  return record;
}

}  // namespace

Result<config::MQTT> decodeMQTT(std::string_view body) {
  return decodeWith<config::MQTT>(body, [](JsonFields& f, config::MQTT& m) { config::ReadMQTTFields(f, m, true); });
}

Result<DeviceSetRequest> decodeDeviceSet(std::string_view body) {
  return decodeWith<DeviceSetRequest>(body, [](JsonFields& f, DeviceSetRequest& r) {
    f.Get("id", r.ID);
    f.Get("on", r.On);
  });
}

Result<IDRequest> decodeID(std::string_view body) {
  return decodeWith<IDRequest>(body, [](JsonFields& f, IDRequest& r) {
    f.Get("id", r.ID);
    f.Get("action", r.Action);
  });
}

Result<MasterRequest> decodeMaster(std::string_view body) {
  auto object = decodeObject(body);
  if (!object) return std::unexpected(object.error());
  // The master is decoded whole by masterFromJson rather than through a field reader, so its own
  // checks decide what is refused.
  auto master = config::masterFromJson(*object, "");
  if (!master) return std::unexpected(master.error());
  MasterRequest request{*master, std::nullopt};
  // Only a present, non-null "snapshot" key sets Snapshot, copied from what masterFromJson read;
  // absent and null both leave nullopt, which keeps the stored snapshot.
  if (const Json* snapshot = JsonFields(*object, "").Find("snapshot"); snapshot && !snapshot->is_null()) {
    request.Snapshot = master->Snapshot;
  }
  return request;
}

Result<LoginRequest> decodeLogin(std::string_view body) {
  return decodeWith<LoginRequest>(body, [](JsonFields& f, LoginRequest& r) { f.Get("password", r.Password); });
}

Result<PasswordRequest> decodePassword(std::string_view body) {
  return decodeWith<PasswordRequest>(body, [](JsonFields& f, PasswordRequest& r) {
    f.Get("current", r.Current);
    f.Get("new", r.New);
  });
}

Result<config::Web> decodeWeb(std::string_view body, config::Web current) {
  return decodeWith<config::Web>(
      body,
      [](JsonFields& f, config::Web& w) {
        f.Get("hosts", w.Hosts);
        f.Get("tlsCert", w.TlsCert);
        f.Get("tlsKey", w.TlsKey);
      },
      std::move(current));
}

Result<config::Integration> decodeIntegration(std::string_view body, config::Integration current) {
  auto integration = decodeWith<config::Integration>(
      body,
      [](JsonFields& f, config::Integration& i) {
        f.Get("enabled", i.Enabled);
        f.Get("topicRoot", i.TopicRoot);
        f.Get("discoveryPrefix", i.DiscoveryPrefix);
      },
      std::move(current));
  if (!integration) return integration;
  // The check runs on the merged record, so a stored root or prefix the body left unchanged is
  // checked as well; the two names label the field in the error text.
  if (auto ok = config::CheckIntegration(*integration, "корень топиков", "префикс обнаружения"); !ok) {
    return std::unexpected(ok.error());
  }
  return integration;
}

}  // namespace qzv::web
