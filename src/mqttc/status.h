// The connection status as browsers see it.
#pragma once

#include <string>

#include "common/json.h"

namespace qzv::mqttc {

// Where the connection stands.
enum class State { Disconnected, Connecting, Connected, Error };

// "disconnected", "connecting", "connected" or "error".
std::string StateName(State state);

struct Status {
  mqttc::State State = State::Disconnected;
  std::string Error;    // text of the last problem, or empty
  std::string Broker;   // "host:port" of the current options; empty while no host is stored
  std::string Login;    // login of the current options
  std::string Version;  // "3.1.1" or "5.0" once a connection was started
  std::string Since;    // time of the last state change, RFC 3339 in whole seconds
  int Subs = 0;         // number of topic filters of the current connection
};

// {"state", "error", "broker", "login", "version", "since", "subscriptions"}
// in this order; error, broker, login and version are left out when empty.
void to_json(Json& json, const Status& status);

}  // namespace qzv::mqttc
