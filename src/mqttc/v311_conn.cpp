#include "mqttc/v311_conn.h"

#include <chrono>

#include "mqttc/backoff.h"
#include "mqttc/wire_options.h"

namespace qzv::mqttc {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kSubscribeWait{5'000};
// Paho rounds the 500 ms quiesce time up to whole seconds.
constexpr milliseconds kQuiesce{500};
constexpr milliseconds kCloseBound{1'000};

}  // namespace

v311conn::~v311conn() { close(); }

void v311conn::close() { link_->close(kQuiesce, kCloseBound); }

bool v311conn::connected() { return !link_->closed(); }

PendingPublish v311conn::publish(const std::string& topic, const std::string& payload, bool retain) {
  const Clock::time_point deadline = Clock::now() + timings_.publish;
  if (!link_->waitUp(deadline)) return PendingPublish(Fail(PublishTimeout(topic)));
  return link_->publish(topic, payload, retain, deadline);
}

// Runs on the link's thread until the back-end is closed.
void v311conn::attempts() {
  while (!attempt()) {
    if (!link_->sleep(timings_.retry)) return;
  }
  Backoff backoff(timings_.backoffMin, timings_.backoffMax);
  bool reestablished = false;
  while (true) {
    const Clock::time_point upSince = Clock::now();
    connectionUp();
    std::optional<Loss> loss = link_->waitLoss();
    if (!loss) return;
    reportLoss(*loss);
    const bool brief = Clock::now() - upSince < timings_.backoffMax;
    if (!brief) backoff.reset();
    // A re-established connection that breaks again soon pauses before its
    // first attempt, so a broker that keeps dropping us is not hammered.
    if (reestablished && brief && !link_->sleep(backoff.next())) return;
    while (!reattempt()) {
      if (!link_->sleep(backoff.next())) return;
    }
    reestablished = true;
  }
}

// One attempt; a failure shows its cause in the status, so that a refused
// password or a rejected certificate is not taken for a silent broker.
bool v311conn::attempt() {
  mqtt::connect_options wire = ConnectOptions(options_, MQTTVERSION_3_1_1);
  wire.set_clean_session(true);
  Result<void> connected = link_->connect(wire);
  if (!connected && !link_->closed()) facade_.setState(State::Connecting, connected.error().text);
  return connected.has_value();
}

bool v311conn::reattempt() {
  facade_.setState(State::Connecting, "");
  facade_.log(LogLevel::Info, "Переподключение к брокеру…");
  return attempt();
}

void v311conn::connectionUp() {
  logConnected("3.1.1");
  for (const std::string& topic : topics_) {
    if (!link_->up()) return;  // broke meanwhile: reported as lost next
    Result<void> subscribed = link_->subscribe({topic}, kSubscribeWait);
    if (link_->closed()) return;
    if (subscribed) {
      facade_.logf(LogLevel::Info, "Подписка: {}", topic);
    } else {
      facade_.logf(LogLevel::Error, "Не удалось подписаться на {}: {}", topic, subscribed.error().text);
    }
  }
  if (link_->up()) facade_.onUp(topics_);
}

void v311conn::reportLoss(const Loss& loss) {
  Error error{lossText(loss)};
  facade_.setState(State::Error, error.text);
  facade_.logf(LogLevel::Error, "Соединение с брокером потеряно: {}", error.text);
  facade_.onLost(error);
}

}  // namespace qzv::mqttc
