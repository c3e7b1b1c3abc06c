// One Paho client and the waits both back-ends build their policies from.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <mqtt/async_client.h>

#include "common/error.h"
#include "mqttc/conn.h"
#include "mqttc/delivery_queue.h"
#include "mqttc/pending_publish.h"

namespace qzv::mqttc {

using Clock = std::chrono::steady_clock;

// How an established connection ended.
struct Loss {
  bool byBroker = false;  // the broker sent DISCONNECT (5.0)
  int reasonCode = 0;     // the DISCONNECT's reason code
  std::string text;       // its reason string, or the client's cause; may be empty
};

// Paho runs its callbacks on threads of its own. The ones installed here only
// record what happened and wake the waiting thread, so no Paho thread ever
// waits for a token (which would deadlock until the token's time-out) or runs
// our handlers. The back-end's attempt loop runs on the link's own thread;
// received messages go to the facade from the link's delivery thread.
//
// Every wait ends early when the link is closed.
class Link {
 public:
  // Creates the Paho client (protocol `mqttVersion`, no persistence). Fails
  // with "некорректный адрес брокера: …" when `url` cannot be used.
  static Result<std::unique_ptr<Link>> Open(Facade& facade, const std::string& url, const std::string& clientID,
                                            int mqttVersion);
  // Closes without waiting for the broker.
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Runs `attempts` (the back-end's connect-and-reconnect loop) on the link's
  // thread until it returns; it should return once closed() is true.
  void start(std::function<void()> attempts);

  // One connection attempt; waits for the broker's answer, the attempt's own
  // time-out, or close. Fails with the client's error text.
  Result<void> connect(mqtt::connect_options& options);
  // Waits until the established connection ends; nullopt once closed.
  std::optional<Loss> waitLoss();
  // Sleeps `pause` unless closed first; false when closed.
  bool sleep(std::chrono::milliseconds pause);
  // Waits until a connection is up; false at the deadline or when closed.
  bool waitUp(Clock::time_point deadline);
  // Waits until a connection has been up at least once, even if it was lost
  // again before this thread woke; false at the deadline or when closed.
  bool waitFirstUp(Clock::time_point deadline);
  // Whether a connection is up now (false while an attempt is under way).
  bool up();
  bool closed();

  // Subscribes `filters` at QoS 1 in one request and waits for the broker's
  // acknowledgement, at most `timeout`; ends early when the connection drops.
  Result<void> subscribe(const std::vector<std::string>& filters, std::chrono::milliseconds timeout);
  // Sends one QoS 1 PUBLISH on the current connection; its outcome is due by
  // `deadline` and reads "таймаут публикации в <topic>" when the deadline
  // passes or the link is closed first.
  PendingPublish publish(const std::string& topic, const std::string& payload, bool retain, Clock::time_point deadline);
  // Whether a publish reported as failed is still unacknowledged, so that a
  // resumed session would deliver it late. Paho fails those a clean session
  // drops; finished ones are forgotten.
  bool failedPublishPending();

  // Ends every wait, stops the attempt loop, sends DISCONNECT when connected
  // (letting in-flight work finish for up to `quiesce`, waiting at most
  // `bound`) and stops delivering messages. Later calls return at once.
  void close(std::chrono::milliseconds quiesce, std::chrono::milliseconds bound);

  const std::string& url() const { return url_; }

  // The delivery thread's queue: a check through it, and its length.
  DeliveryQueue& deliveries() { return deliveries_; }

 private:
  struct Signals;

  Link(Facade& facade, std::string url, int mqttVersion);
  void noteLoss(Loss loss);
  std::string connectFailure(const mqtt::exception& error) const;

  Facade& facade_;
  const std::string url_;
  const int mqttVersion_;
  // Shared with Paho's tokens and with publishes still being awaited, which
  // may outlive the link.
  std::shared_ptr<Signals> signals_;
  bool up_ = false;           // guarded by signals_->mu
  bool everUp_ = false;       // guarded by signals_->mu
  std::optional<Loss> loss_;  // guarded by signals_->mu
  DeliveryQueue deliveries_;
  std::unique_ptr<mqtt::async_client> cli_;  // after everything its callbacks touch
  std::thread attempts_;
};

// The client's error as a readable text.
std::string PahoErrorText(const mqtt::exception& error);

// "таймаут публикации в <topic>": the publish's time ran out.
std::string PublishTimeout(const std::string& topic);

}  // namespace qzv::mqttc
