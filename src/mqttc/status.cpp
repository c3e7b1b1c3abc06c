/*
 * Renders the connection status for browsers: the state becomes its lowercase name, the four text
 * fields are written only when non-empty, and since and subscriptions are always written.
 */
#include "mqttc/status.h"

namespace qzv::mqttc {

std::string StateName(State state) {
  switch (state) {
    case State::Disconnected:
      return "disconnected";
    case State::Connecting:
      return "connecting";
    case State::Connected:
      return "connected";
    case State::Error:
      return "error";
  }
  // Covers a value outside the four enumerators, which is reported as "error".
  return "error";
}

void to_json(Json& json, const Status& status) {
  json = Json::object();
  json["state"] = StateName(status.State);
  auto putIfSet = [&json](const char* key, const std::string& value) {
    if (!value.empty()) json[key] = value;
  };
  putIfSet("error", status.Error);
  putIfSet("broker", status.Broker);
  putIfSet("login", status.Login);
  putIfSet("version", status.Version);
  json["since"] = status.Since;
  json["subscriptions"] = status.Subs;
}

}  // namespace qzv::mqttc
