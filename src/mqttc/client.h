// The service's one connection to the MQTT broker: a facade over the 3.1.1
// and 5.0 back-ends that keeps the status browsers see.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "mqttc/backends.h"
#include "mqttc/conn.h"
#include "mqttc/options.h"
#include "mqttc/pending_publish.h"
#include "mqttc/status.h"

namespace qzv::mqttc {

// Every operation is safe to call from any thread. None of them holds the
// facade's lock while it calls a back-end or a handler, so Status is never
// held up by a slow publish or close.
class Client : private Facade {
 public:
  // Starts with no connection, state "disconnected". `factory` builds the
  // back-ends; the default one speaks to a real broker.
  explicit Client(Handlers handlers, ConnFactory factory = PahoConnFactory());
  // Disconnects. No Reconnect may still be running on another thread.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Closes any current connection and starts a new one subscribing `topics`
  // at QoS 1 on every connection. Waits at most the first-connection wait
  // (10 s) and returns success while the back-end keeps trying. Fails for a
  // blank host ("не задан адрес брокера") and for options that cannot form a
  // connection. Overlapping calls leave exactly one back-end, built from the
  // options of the newest call; a call overtaken by a newer one (or by
  // Disconnect) gives way and returns success.
  Result<void> Reconnect(Options options, std::vector<std::string> topics);

  // Publishes at QoS 1 and waits for the broker's acknowledgement, at most 5 s.
  // Fails with "нет соединения с брокером" when not connected (nothing is
  // sent or queued), with "недопустимое имя топика «…»" for an empty name or
  // one with a wildcard or NUL (nothing is sent), and with "таймаут публикации
  // в <topic>" when the 5 s pass.
  Result<void> Publish(const std::string& topic, const std::string& payload, bool retain);
  // Starts the same publish and returns at once (with 3.1.1, once the client
  // has it: while a lost connection is being re-established it may first wait
  // within the publish's 5 s), so that several can be in flight; Wait()
  // collects each outcome. A publish reported as failed is never sent again
  // later, not even after a reconnection.
  PendingPublish PublishAsync(const std::string& topic, const std::string& payload, bool retain);

  // Whether a publish would be handed to the back-end now. With 5.0 this
  // takes up to 50 ms while there is no connection.
  bool Connected();

  // Closes the connection and stops all retrying; never fails. Returns in
  // about 0.1 s, or about 1 s (3.1.1) and 2 s (5.0) while a publish still
  // awaits the broker's acknowledgement.
  void Disconnect();

  mqttc::Status Status() const;
  // Connections made since the start, re-establishments included.
  uint64_t ConnectionsMade() const { return connectionsMade_.load(std::memory_order_relaxed); }

  // Passes a check through the delivery thread of the current back-end,
  // which calls `answered` once the messages received before are handed on;
  // with no back-end there is no such thread, and it answers at once.
  void ProbeDelivery(std::function<void()> answered);
  // Received messages waiting for the delivery thread.
  size_t DeliveryBacklog() const;

 private:
  // What the back-ends report (the Facade interface).
  void setState(State state, std::string error) override;
  void log(LogLevel level, std::string text) override;
  void onUp(const std::vector<std::string>& topics) override;
  void onMessage(const Message& message) override;
  void onLost(const Error& error) override;

  std::shared_ptr<conn> current() const;
  std::shared_ptr<conn> delivering() const;
  uint64_t cancelStarting();
  void dropBackend();
  bool startWaiting(uint64_t ticket, const std::shared_ptr<conn>& backend);
  bool install(const std::shared_ptr<conn>& backend);
  void noteNoAnswer();
  void recordState(State state, std::string error);  // under mu_

  const Handlers handlers_;
  const ConnFactory factory_;
  // Serialises Reconnect and Disconnect; each first cancels a Reconnect
  // that is still waiting for its first connection, so none waits behind it.
  std::mutex serial_;

  mutable std::shared_mutex mu_;  // guards everything below
  std::shared_ptr<conn> impl_;
  std::shared_ptr<conn> starting_;  // built by a Reconnect still awaiting its first connection
  uint64_t generation_ = 0;         // bumped by each Reconnect and Disconnect; older calls give way
  Options opts_;
  std::vector<std::string> subs_;
  State state_ = State::Disconnected;
  std::string lastErr_;
  WallTime since_;

  std::atomic<uint64_t> connectionsMade_ = 0;
};

}  // namespace qzv::mqttc
