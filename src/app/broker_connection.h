// Keeps the engine connected with the stored broker settings: numbers the
// connection attempts so that only the newest one connects, holds back
// firings while the broker replays retained states after a connection, and
// warns when the controller's description does not follow a connection.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "app/engine_clock.h"
#include "app/hub.h"
#include "app/timings.h"
#include "app/workers.h"
#include "config/store.h"
#include "mqttc/client.h"

namespace qzv::app {

class BrokerConnection {
 public:
  BrokerConnection(const config::Store& store, mqttc::Client& client, Hub& hub, Workers& workers, EngineClock& clock,
                   Timings timings);

  // Connects in the background with the stored settings when a broker host
  // is set; logs that none is otherwise. Called once, at the start.
  void Start();
  // Connects in the background with `settings`; an attempt still under way
  // gives way. Any thread.
  void Connect(const config::Config& settings);
  // Disconnects; no attempt connects afterwards. Any thread.
  void Stop();

  // The client's report that the connection is up and subscribed; on its
  // delivery thread.
  void OnConnected();
  // The controller's description arrived, whatever it holds; on the
  // client's delivery thread.
  void DescriptionArrived();
  // Whether the connection came up so recently that state changes are still
  // the broker's retained replay, which must fire nothing. Any thread.
  bool Settling() const;

  // Sends the connection status to the event stream. Any thread.
  void EmitStatus();

 private:
  void connect(const config::Config& settings, uint64_t attempt);

  const config::Store& store_;
  mqttc::Client& client_;
  Hub& hub_;
  Workers& workers_;
  EngineClock& clock_;
  const Timings timings_;

  mutable std::mutex mu_;  // guards the fields below up to attempt_, and nothing else
  std::optional<EngineClock::TimePoint> connectedAt_;
  bool descriptionSeen_ = false;
  bool stopped_ = false;  // Stop was called: no connection attempt may follow
  uint64_t attempt_ = 0;  // number of the newest connection attempt started

  // Held by a connection attempt from its check of the two fields above to
  // the end of its Reconnect, so that attempts reach the client one at a time
  // and only the newest one connects.
  std::mutex connecting_;
};

}  // namespace qzv::app
