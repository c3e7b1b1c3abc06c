// The seam between the facade and its two back-ends (3.1.1 and 5.0).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/error.h"
#include "mqttc/options.h"
#include "mqttc/pending_publish.h"
#include "mqttc/status.h"

namespace qzv::mqttc {

// What a back-end reports to the facade. Back-ends call it from their own
// threads at any time; the facade guards its data itself.
class Facade {
 public:
  // Records the state, its error text (empty for none) and the time.
  virtual void setState(State state, std::string error) = 0;
  // Hands a line to the activity log (OnLog).
  virtual void log(LogLevel level, std::string text) = 0;
  // A connection is up: state "connected", filters recorded, OnConnect called.
  virtual void onUp(const std::vector<std::string>& topics) = 0;
  // A message arrived: hands it to OnMessage.
  virtual void onMessage(const Message& message) = 0;
  // The connection broke: hands the error to OnLost.
  virtual void onLost(const Error& error) = 0;

  template <typename... Args>
  void logf(LogLevel level, fmt::format_string<Args...> format, Args&&... args) {
    log(level, fmt::format(format, std::forward<Args>(args)...));
  }

 protected:
  ~Facade() = default;
};

// A back-end: one connection to the broker that keeps itself up until closed.
class conn {
 public:
  virtual ~conn() = default;

  // Waits until the first connection is up, at most the first-connection
  // wait; false when it is not up by then (the back-end keeps trying) or
  // when the back-end was closed meanwhile.
  virtual bool awaitFirstConnection() = 0;
  // Ends the connection, stops all retrying and ends every wait under way.
  // Returns within about 2 s even when the broker does not answer.
  virtual void close() = 0;
  // Whether the facade may hand this back-end a publish.
  virtual bool connected() = 0;
  // Starts one QoS 1 publish; its outcome comes within the publish bound.
  virtual PendingPublish publish(const std::string& topic, const std::string& payload, bool retain) = 0;

  // Passes a check through the back-end's delivery thread, which calls
  // `answered` once it has handed on every message received before. A
  // back-end that delivers on the receiving thread itself answers at once.
  virtual void probeDelivery(std::function<void()> answered) { answered(); }
  // Received messages still waiting for the delivery thread.
  virtual size_t deliveryBacklog() const { return 0; }
};

// Builds and starts the back-end for `options`, using exactly `clientID` on the wire;
// returns at once. Fails only when the options cannot form a connection.
using ConnFactory = std::function<Result<std::shared_ptr<conn>>(
    Facade& facade, const Options& options, const std::string& clientID, const std::vector<std::string>& topics)>;

}  // namespace qzv::mqttc
