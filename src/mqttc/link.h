// One client of an MQTT library and the waits both protocol policies build on.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "mqttc/pending_publish.h"

namespace qzv::mqttc {

using Clock = std::chrono::steady_clock;

// How an established connection ended.
struct Loss {
  bool byBroker = false;  // the broker sent DISCONNECT (5.0)
  int reasonCode = 0;     // the DISCONNECT's reason code
  std::string text;       // its reason string, or the client's cause; may be empty
};

// What a connection asks the broker for beyond the link's options.
struct SessionRequest {
  bool cleanStart = true;
  int sessionExpirySeconds = 0;  // 5.0 only; 0 ends the session with the connection
};

// The back-end's attempt loop runs on the link's own thread; received
// messages reach the facade on a thread of the link, never on one the caller
// owns. Every wait ends early when the link is closed.
class Link {
 public:
  virtual ~Link() = default;

  // Runs `attempts` (the back-end's connect-and-reconnect loop) on the link's
  // thread until it returns; it should return once closed() is true.
  virtual void start(std::function<void()> attempts) = 0;

  // One connection attempt; waits for the broker's answer, the attempt's own
  // time-out, or close. Fails with the client's error text.
  virtual Result<void> connect(const SessionRequest& session) = 0;
  // Waits until the established connection ends; nullopt once closed.
  virtual std::optional<Loss> waitLoss() = 0;
  // Sleeps `pause` unless closed first; false when closed.
  virtual bool sleep(std::chrono::milliseconds pause) = 0;
  // Waits until a connection is up; false at the deadline or when closed.
  virtual bool waitUp(Clock::time_point deadline) = 0;
  // Waits until a connection has been up at least once, even if it was lost
  // again before this thread woke; false at the deadline or when closed.
  virtual bool waitFirstUp(Clock::time_point deadline) = 0;
  // Whether a connection is up now (false while an attempt is under way).
  virtual bool up() = 0;
  virtual bool closed() = 0;

  // Subscribes `filters` at QoS 1 in one request and waits for the broker's
  // acknowledgement, at most `timeout`; ends early when the connection drops.
  virtual Result<void> subscribe(const std::vector<std::string>& filters, std::chrono::milliseconds timeout) = 0;
  // Sends one QoS 1 PUBLISH on the current connection; its outcome is due by
  // `deadline` and reads "таймаут публикации в <topic>" when the deadline
  // passes or the link is closed first.
  virtual PendingPublish publish(const std::string& topic, const std::string& payload, bool retain,
                                 Clock::time_point deadline) = 0;
  // Whether a publish reported as failed is still unacknowledged, so that a
  // resumed session could deliver it late.
  virtual bool failedPublishPending() = 0;

  // Ends every wait, stops the attempt loop, sends DISCONNECT when connected
  // (letting in-flight work finish for up to `quiesce`, waiting at most
  // `bound`) and stops delivering messages. Later calls return at once.
  virtual void close(std::chrono::milliseconds quiesce, std::chrono::milliseconds bound) = 0;

  // "scheme://host:port" of the broker.
  virtual const std::string& url() const = 0;

  // Calls `answered` once every message received before is handed on.
  virtual void probeDelivery(std::function<void()> answered) = 0;
  // Received messages not yet handed on.
  virtual size_t deliveryBacklog() const = 0;
};

// "таймаут публикации в <topic>": the publish's time ran out.
std::string PublishTimeout(const std::string& topic);

// The refusal of a CONNACK as the log shows it, with the 3.1.1 code names or
// the 5.0 reason code's name `reason5`.
std::string RefusalText(int code, bool v5, const std::string& reason5);

}  // namespace qzv::mqttc
