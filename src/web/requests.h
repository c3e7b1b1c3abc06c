// The API's request bodies. Each reads the first JSON value of a body: keys
// match without regard to ASCII case, unknown keys are ignored, missing or
// null ones leave their field empty, and null stands for an empty object.
// A body that is not JSON, not an object, or holds a value of the wrong type
// (a fraction or a number beyond 32 bits where a whole number belongs) is
// refused with a text for the user.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "config/config.h"

namespace qzv::web {

// POST /api/devices/set
struct DeviceSetRequest {
  std::string ID;
  bool On = false;
};

// POST /api/masters/delete and POST /api/masters/fire
struct IDRequest {
  std::string ID;
  std::string Action;  // fire only: "", "on" or "off"
};

// POST /api/masters
struct MasterRequest {
  config::Master Master;
  // The snapshot to store; nullopt when the key was absent or null, which
  // keeps the stored one.
  std::optional<std::vector<std::string>> Snapshot;
};

// POST /api/login
struct LoginRequest {
  std::string Password;
};

// POST /api/password
struct PasswordRequest {
  std::string Current;
  std::string New;
};

// POST /api/mqtt: host, port, login, password, clientId, tls, keepAlive, version.
Result<config::MQTT> decodeMQTT(std::string_view body);
Result<DeviceSetRequest> decodeDeviceSet(std::string_view body);
Result<IDRequest> decodeID(std::string_view body);
Result<MasterRequest> decodeMaster(std::string_view body);
Result<LoginRequest> decodeLogin(std::string_view body);
Result<PasswordRequest> decodePassword(std::string_view body);
// POST /api/web: hosts, tlsCert, tlsKey (the fields of config::Web the page
// edits) over `current`, so that a field left out keeps its value.
Result<config::Web> decodeWeb(std::string_view body, config::Web current);
// POST /api/integration: enabled, topicRoot, discoveryPrefix over `current`
// (the store trims them); a root or prefix the service may not publish under
// is refused, naming it as the page does ("корень топиков: …").
Result<config::Integration> decodeIntegration(std::string_view body, config::Integration current);

}  // namespace qzv::web
