// What the facade connects with and what it hands back: the connection
// options, the callbacks of its owner and one received message.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/log_level.h"

namespace qzv::mqttc {

// The protocol version a connection speaks.
enum class Protocol { V311, V5 };

// "3.1.1" or "5.0".
constexpr std::string_view ProtocolName(Protocol protocol) { return protocol == Protocol::V311 ? "3.1.1" : "5.0"; }

// What the broker publishes, at QoS 1, on the owner's behalf when the
// connection ends without a clean disconnect: a killed process, a cut cable.
struct LastWill {
  std::string Topic;  // empty: none
  std::string Payload;
  bool Retained = false;
};

// Connection options, with the meanings and units of the broker settings.
// They are used as given: the owner brings them into shape.
struct Options {
  std::string Host;      // broker host name or address, used as written
  int Port = 0;          // broker TCP port
  std::string Login;     // user name; empty means none
  std::string Password;  // password in clear; empty means none
  std::string ClientID;  // client identifier; blank means generate one
  bool TLS = false;      // connect over TLS, verifying the broker's certificate
  int KeepAlive = 30;    // keep-alive interval in seconds; below 1 sends no pings
  mqttc::Protocol Protocol = mqttc::Protocol::V5;
  LastWill Will;
};

// One message that arrived on a subscribed topic.
struct Message {
  std::string Topic;
  std::string Payload;    // the bytes as received
  bool Retained = false;  // delivered as a retained message
};

// The owner's callbacks, fixed when the Client is created. Each may be empty
// and is then not called. They run on the connection's own threads (never on
// the MQTT library's), may run concurrently with every other call, and must
// not call Client::Reconnect or Client::Disconnect.
struct Handlers {
  // A message arrived. Messages come one at a time in arrival order; the next
  // waits until this call returns. Publishing from here is fine.
  std::function<void(const Message&)> OnMessage;
  // A connection is up and its subscriptions have been requested.
  std::function<void()> OnConnect;
  // A 3.1.1 connection was lost, or the 5.0 client reported an error.
  std::function<void(const Error&)> OnLost;
  // A line for the activity log.
  std::function<void(LogLevel level, const std::string& text)> OnLog;
};

}  // namespace qzv::mqttc
