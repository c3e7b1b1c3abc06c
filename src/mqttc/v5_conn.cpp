#include "mqttc/v5_conn.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "mqttc/wire_options.h"

namespace qzv::mqttc {
namespace {

using std::chrono::milliseconds;

constexpr int kSessionExpirySeconds = 60;
constexpr milliseconds kSubscribeWait{10'000};
constexpr milliseconds kConnectedWait{50};
// DISCONNECT lets in-flight work finish for up to 1 s; Paho rounds that up,
// so an unacknowledged publish makes it take 2 s, our bound.
constexpr milliseconds kQuiesce{1'000};
constexpr milliseconds kCloseBound{2'000};

}  // namespace

v5conn::~v5conn() { close(); }

void v5conn::close() { link_->close(kQuiesce, kCloseBound); }

bool v5conn::connected() { return link_->waitUp(Clock::now() + kConnectedWait); }

PendingPublish v5conn::publish(const std::string& topic, const std::string& payload, bool retain) {
  return link_->publish(topic, payload, retain, Clock::now() + timings_.publish);
}

// Runs on the link's thread until the back-end is closed.
void v5conn::attempts() {
  bool first = true;
  while (!link_->closed()) {
    // A resumed session would make Paho send again every unacknowledged
    // publish, also one whose caller was already told it failed: then the
    // session starts clean instead, and the message goes nowhere.
    const bool cleanStart = first || link_->failedPublishPending();
    mqtt::connect_options wire = ConnectOptions(options_, MQTTVERSION_5);
    wire.set_clean_session(false);
    wire.set_clean_start(cleanStart);
    // Set on the very object passed to connect(): Paho 1.2.0 loses connect
    // properties when the options are copied.
    wire.set_properties({{mqtt::property::SESSION_EXPIRY_INTERVAL, kSessionExpirySeconds}});
    Result<void> connected = link_->connect(wire);
    if (!connected) {
      if (link_->closed()) return;
      facade_.setState(State::Connecting, connected.error().text);
      facade_.logf(LogLevel::Error, "Ошибка подключения: {}", connected.error().text);
      link_->sleep(timings_.retry);
      continue;
    }
    first = false;
    connectionUp();
    std::optional<Loss> loss = link_->waitLoss();
    if (!loss) return;
    reportLoss(*loss);
  }
}

void v5conn::connectionUp() {
  logConnected("5.0");
  if (!topics_.empty()) {
    Result<void> subscribed = link_->subscribe(topics_, kSubscribeWait);
    if (link_->closed()) return;
    if (!subscribed) {
      facade_.logf(LogLevel::Error, "Не удалось оформить подписки: {}", subscribed.error().text);
    } else {
      for (const std::string& topic : topics_) facade_.logf(LogLevel::Info, "Подписка: {}", topic);
    }
  }
  // A connection that already broke again is reported as lost instead.
  if (link_->up()) facade_.onUp(topics_);
}

void v5conn::reportLoss(const Loss& loss) {
  if (loss.byBroker) {
    std::string reason = loss.text.empty() ? fmt::format("код {}", loss.reasonCode) : loss.text;
    facade_.logf(LogLevel::Warn, "Брокер разорвал соединение: {}", reason);
    facade_.setState(State::Connecting, std::move(reason));
    return;
  }
  Error error{lossText(loss)};
  facade_.setState(State::Error, error.text);
  facade_.logf(LogLevel::Error, "Ошибка клиента MQTT: {}", error.text);
  facade_.onLost(error);
}

}  // namespace qzv::mqttc
