// The link over one Paho client.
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
#include "mqttc/link.h"
#include "mqttc/options.h"

namespace qzv::mqttc {

// Paho runs its callbacks on threads of its own. The ones installed here only
// record what happened and wake the waiting thread, so no Paho thread ever
// waits for a token (which would deadlock until the token's time-out) or runs
// our handlers. The back-end's attempt loop runs on the link's own thread;
// received messages go to the facade from the link's delivery thread.
class PahoLink final : public Link {
 public:
  // Creates the Paho client for `options` (no persistence). Fails with
  // "некорректный адрес брокера: …" when their address cannot be used.
  static Result<std::unique_ptr<Link>> Open(Facade& facade, const Options& options, const std::string& clientID);
  // Closes without waiting for the broker.
  ~PahoLink() override;
  PahoLink(const PahoLink&) = delete;
  PahoLink& operator=(const PahoLink&) = delete;

  void start(std::function<void()> attempts) override;
  Result<void> connect(const SessionRequest& session) override;
  std::optional<Loss> waitLoss() override;
  bool sleep(std::chrono::milliseconds pause) override;
  bool waitUp(Clock::time_point deadline) override;
  bool waitFirstUp(Clock::time_point deadline) override;
  bool up() override;
  bool closed() override;
  Result<void> subscribe(const std::vector<std::string>& filters, std::chrono::milliseconds timeout) override;
  PendingPublish publish(const std::string& topic, const std::string& payload, bool retain,
                         Clock::time_point deadline) override;
  // Paho fails the publishes a clean session drops; finished ones are forgotten.
  bool failedPublishPending() override;
  void close(std::chrono::milliseconds quiesce, std::chrono::milliseconds bound) override;
  const std::string& url() const override { return url_; }
  void probeDelivery(std::function<void()> answered) override { deliveries_.probe(std::move(answered)); }
  size_t deliveryBacklog() const override { return deliveries_.size(); }

 private:
  struct Signals;

  PahoLink(Facade& facade, const Options& options);
  void noteLoss(Loss loss);
  std::string connectFailure(const mqtt::exception& error) const;

  Facade& facade_;
  const Options options_;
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

}  // namespace qzv::mqttc
