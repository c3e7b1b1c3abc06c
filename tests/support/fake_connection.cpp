/*
 * Stands in for the broker connection. Factory gives the engine a builder that records the facade,
 * the options and the topics, and returns a Conn tied to this object. Conn's publishes are
 * recorded under mu_, and the fail, connected and hold switches are read under the same mutex.
 * Deliver and Up call back into the recorded facade.
 */
#include "support/fake_connection.h"

namespace qzv::testing {

class FakeConnection::Conn : public mqttc::conn {
 public:
  explicit Conn(FakeConnection& broker) : broker_(broker) {}
  bool awaitFirstConnection() override { return true; }
  void close() override {}
  bool connected() override {
    std::lock_guard lock(broker_.mu_);
    return broker_.connected_;
  }
  mqttc::PendingPublish publish(const std::string& topic, const std::string& payload, bool retain) override {
    // The watcher runs while mu_ is not held, so it may call Sent or other locking members.
    if (broker_.watch_) broker_.watch_({topic, payload, retain});
    std::lock_guard lock(broker_.mu_);
    // A refused publish is not recorded in sent_, so it does not count toward a hold.
    if (topic == broker_.failTopic_) return mqttc::PendingPublish(Fail(broker_.failError_));
    broker_.sent_.push_back({topic, payload, retain});
    broker_.published_.notify_all();
    // A hold of 0 means no hold: the publish completes at once.
    if (broker_.holdUntil_ == 0) return mqttc::PendingPublish(Result<void>{});
    // Otherwise the result is deferred: waiting on it blocks until sent_ holds holdUntil_
    // publishes in all, each publish waking it through published_. It fails after one second. With
    // a hold of 3, the first two publishes complete only once the third is made.
    return mqttc::PendingPublish([&broker = broker_, topic]() -> Result<void> {
      std::unique_lock lock(broker.mu_);
      bool released = broker.published_.wait_for(
          lock, std::chrono::seconds(1), [&] { return static_cast<int>(broker.sent_.size()) >= broker.holdUntil_; });
      if (!released) return Fail("таймаут публикации в " + topic);
      return {};
    });
  }

 private:
  FakeConnection& broker_;
};

mqttc::ConnFactory FakeConnection::Factory() {
  return [this](mqttc::Facade& facade, const mqttc::Options& options, const std::string&,
                const std::vector<std::string>& topics) -> Result<std::shared_ptr<mqttc::conn>> {
    std::lock_guard lock(mu_);
    facade_ = &facade;
    lastOptions_ = options;
    topics_ = topics;
    ++builds_;
    return std::make_shared<Conn>(*this);
  };
}

void FakeConnection::Deliver(const std::string& topic, const std::string& payload, bool retained) {
  // The pointer is copied under the lock and called after the lock is released, so the facade's
  // handler can publish back through Conn, which takes mu_ itself.
  mqttc::Facade* facade;
  {
    std::lock_guard lock(mu_);
    facade = facade_;
  }
  facade->onMessage({topic, payload, retained});
}

void FakeConnection::Up() {
  mqttc::Facade* facade;
  std::vector<std::string> topics;
  {
    std::lock_guard lock(mu_);
    facade = facade_;
    topics = topics_;
  }
  // Reports as subscribed the topics given to the newest build.
  facade->onUp(topics);
}

void FakeConnection::SetConnected(bool connected) {
  std::lock_guard lock(mu_);
  connected_ = connected;
}

void FakeConnection::FailPublishesTo(const std::string& topic, const std::string& error) {
  std::lock_guard lock(mu_);
  failTopic_ = topic;
  failError_ = error;
}

void FakeConnection::HoldPublishesUntil(int count) {
  std::lock_guard lock(mu_);
  holdUntil_ = count;
}

void FakeConnection::WatchPublishes(std::function<void(const Published&)> watch) { watch_ = std::move(watch); }

std::vector<FakeConnection::Published> FakeConnection::Sent() const {
  std::lock_guard lock(mu_);
  return sent_;
}

int FakeConnection::Builds() const {
  std::lock_guard lock(mu_);
  return builds_;
}

mqttc::Options FakeConnection::LastBuilt() const {
  std::lock_guard lock(mu_);
  return lastOptions_;
}

std::vector<std::string> FakeConnection::Subscribed() const {
  std::lock_guard lock(mu_);
  return topics_;
}

}  // namespace qzv::testing
