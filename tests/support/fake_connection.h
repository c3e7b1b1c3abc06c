// A stand-in for the broker connection at the facade's back-end seam: it
// records what the engine publishes and lets a test deliver messages and
// connection events as the real back-ends would.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mqttc/conn.h"
#include "mqttc/options.h"

namespace qzv::testing {

class FakeConnection {
 public:
  struct Published {
    std::string topic;
    std::string payload;
    bool retain;
  };

  // The factory to hand to the engine; every back-end it builds reports here.
  mqttc::ConnFactory Factory();

  // Delivers a message as received from the broker.
  void Deliver(const std::string& topic, const std::string& payload, bool retained = false);
  // Reports the connection up (as after the subscriptions were made).
  void Up();
  // Makes publishes succeed (connected) or be refused by the facade.
  void SetConnected(bool connected);
  // Makes publishes to `topic` fail with `error`.
  void FailPublishesTo(const std::string& topic, const std::string& error);
  // Leaves every publish unacknowledged until `count` publishes were made;
  // one still waiting after a second fails, as an unanswered publish would.
  void HoldPublishesUntil(int count);
  // Calls `watch` with each publish as it is made, on the publishing thread,
  // so that a test can look at the world as the command leaves.
  void WatchPublishes(std::function<void(const Published&)> watch);

  std::vector<Published> Sent() const;
  // How many back-ends the facade built: one per connection attempt.
  int Builds() const;
  // The settings the newest back-end was built with.
  mqttc::Options LastBuilt() const;
  std::vector<std::string> Subscribed() const;

 private:
  class Conn;
  mutable std::mutex mu_;
  mqttc::Facade* facade_ = nullptr;
  std::vector<std::string> topics_;
  std::vector<Published> sent_;
  int builds_ = 0;
  mqttc::Options lastOptions_;
  bool connected_ = true;
  std::string failTopic_;
  std::string failError_;
  int holdUntil_ = 0;
  std::function<void(const Published&)> watch_;
  std::condition_variable published_;
};

}  // namespace qzv::testing
