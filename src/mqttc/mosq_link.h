// The link over libmosquitto, driven by a poll loop of our own.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "common/error.h"
#include "mqttc/conn.h"
#include "mqttc/link.h"
#include "mqttc/options.h"

namespace qzv::mqttc {

// The link's thread runs the attempt loop and, while a connection is up,
// polls the library's socket and hands each received message to the facade
// itself: no thread stands between a message and OnMessage, and a command
// published from OnMessage is written to the socket by that same thread.
//
// The library's callbacks only record what happened. A thread that waits
// for the broker (a publish's outcome, say) while nobody polls the socket
// polls it itself; messages it receives wait for the link's thread, so a
// handler may publish and wait without holding up acknowledgements.
//
// Every connection attempt gets a libmosquitto client of its own: the library
// would send its unacknowledged publishes again on a reconnection, also one
// whose caller was told it failed, and it fixes the clean start at creation.
class MosqLink final : public Link {
 public:
  // Prepares the client for `options` (protocol, credentials, TLS with the
  // system's trusted roots and the host-name check, TCP_NODELAY).
  static Result<std::unique_ptr<Link>> Open(Facade& facade, const Options& options, const std::string& clientID);
  // Closes without waiting for the broker.
  ~MosqLink() override;
  MosqLink(const MosqLink&) = delete;
  MosqLink& operator=(const MosqLink&) = delete;

  void start(std::function<void()> attempts) override;
  Result<void> connect(const SessionRequest& session) override;
  // Also hands on the messages received meanwhile, on this thread.
  std::optional<Loss> waitLoss() override;
  bool sleep(std::chrono::milliseconds pause) override;
  bool waitUp(Clock::time_point deadline) override;
  bool waitFirstUp(Clock::time_point deadline) override;
  bool up() override;
  bool closed() override;
  Result<void> subscribe(const std::vector<std::string>& filters, std::chrono::milliseconds timeout) override;
  // A publish still unacknowledged when its connection is lost has failed:
  // the next connection's client never sends it.
  PendingPublish publish(const std::string& topic, const std::string& payload, bool retain,
                         Clock::time_point deadline) override;
  bool failedPublishPending() override;
  // Sends DISCONNECT at once: nothing in flight is waited for.
  void close(std::chrono::milliseconds quiesce, std::chrono::milliseconds bound) override;
  const std::string& url() const override;
  void probeDelivery(std::function<void()> answered) override;
  size_t deliveryBacklog() const override;

 private:
  struct Core;

  explicit MosqLink(std::shared_ptr<Core> core);

  // Shared with publishes still being awaited, which may outlive the link.
  std::shared_ptr<Core> core_;
  std::thread thread_;
};

}  // namespace qzv::mqttc
