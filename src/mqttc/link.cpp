/*
 * Wraps one Paho async_client. Paho's callbacks only queue a message or record a loss. connect,
 * subscribe and publish start Paho tokens whose listener, Signals, wakes every waiter on one
 * shared condition variable. Each wait also watches the closed flag, so close ends them all. up_,
 * everUp_, loss_ and the failed-publish list are guarded by Signals' mutex. A pending publish
 * holds Signals itself, not the link, so it can still be awaited after the link is gone.
 */
#include "mqttc/link.h"

#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "mqttc/no_delay.h"

namespace qzv::mqttc {
namespace {

// Paho's try_wait throws for a token that completed with an error, so true means done either way.
bool finished(mqtt::token& token) {
  try {
    return token.try_wait();
  } catch (const mqtt::exception&) {
    return true;  // finished with a failure
  }
}

// Called only once finished() holds: a token that does not throw succeeded, and a thrown error
// becomes the failure text.
Result<void> outcome(mqtt::token& token) {
  try {
    token.try_wait();
    return {};
  } catch (const mqtt::exception& error) {
    return Fail(PahoErrorText(error));
  }
}

// The port of a "scheme://host:port" broker address.
int urlPort(const std::string& url) {
  int port = 0;
  std::from_chars(url.data() + url.rfind(':') + 1, url.data() + url.size(), port);
  return port;
}

// The refusals of a 3.1.1 CONNACK; 5.0 reason codes have Paho's own names.
std::string refusalText(int code, int mqttVersion) {
  if (mqttVersion >= MQTTVERSION_5) return mqtt::exception::reason_code_str(code);
  switch (code) {
    case 1:
      return "unacceptable protocol version";
    case 2:
      return "identifier rejected";
    case 3:
      return "server unavailable";
    case 4:
      return "bad user name or password";
    case 5:
      return "not authorized";
    default:
      return "unknown reason";
  }
}

}  // namespace

// Wakes whoever waits on the link. Paho's threads call on_success and
// on_failure when a token finishes; they only take the lock for a moment.
struct Link::Signals : mqtt::iaction_listener {
  std::mutex mu;
  std::condition_variable changed;
  bool closed = false;
  // Publishes reported to their callers as failed, possibly still unacknowledged.
  std::vector<mqtt::delivery_token_ptr> failedPublishes;

  // Taking mu before notifying means a waiter that has just tested its predicate under mu is
  // already waiting, so the wake-up is not lost.
  void wake() {
    { std::lock_guard lock(mu); }
    changed.notify_all();
  }
  void on_success(const mqtt::token&) override { wake(); }
  void on_failure(const mqtt::token&) override { wake(); }
};

std::string PahoErrorText(const mqtt::exception& error) {
  std::string text = error.get_message();
  if (text.empty()) text = error.get_error_str();
  int reason = error.get_reason_code();
  // Only failure reason codes, which start at 0x80, get their name appended in parentheses.
  if (reason >= 0x80) text += fmt::format(" ({})", mqtt::exception::reason_code_str(reason));
  return text;
}

std::string PublishTimeout(const std::string& topic) { return "таймаут публикации в " + topic; }

Link::Link(Facade& facade, std::string url, int mqttVersion)
    : facade_(facade),
      url_(std::move(url)),
      mqttVersion_(mqttVersion),
      signals_(std::make_shared<Signals>()),
      deliveries_([this](Message message) { facade_.onMessage(message); }) {}

// The link exists before its client, so the callbacks that capture self point at a finished
// object.
Result<std::unique_ptr<Link>> Link::Open(Facade& facade, const std::string& url, const std::string& clientID,
                                         int mqttVersion) {
  // The constructor is private, so make_unique cannot be used.
  std::unique_ptr<Link> link(new Link(facade, url, mqttVersion));
  Link* self = link.get();
  try {
    self->cli_ = std::make_unique<mqtt::async_client>(url, clientID, mqtt::create_options(mqttVersion));
    self->cli_->set_message_callback([self](mqtt::const_message_ptr message) {
      self->deliveries_.push(Message{message->get_topic(), message->get_payload_str(), message->is_retained()});
    });
    self->cli_->set_connection_lost_handler([self](const std::string& cause) {
      // A dropped socket has no reason code; byBroker stays false and the text is Paho's cause.
      self->noteLoss(Loss{false, 0, cause});
    });
    self->cli_->set_disconnected_handler([self](const mqtt::properties& properties, mqtt::ReasonCode code) {
      Loss loss{true, static_cast<int>(code), ""};
      if (properties.contains(mqtt::property::REASON_STRING)) {
        loss.text = mqtt::get<std::string>(properties, mqtt::property::REASON_STRING);
      }
      self->noteLoss(std::move(loss));
    });
  } catch (const mqtt::exception& error) {
    // Returning here destroys the link, and its destructor closes it, which stops the delivery
    // thread.
    return Fail("некорректный адрес брокера: " + PahoErrorText(error));
  }
  return link;
}

// Zero quiesce and bound: a broker that does not answer does not delay destruction.
Link::~Link() { close(std::chrono::milliseconds(0), std::chrono::milliseconds(0)); }

void Link::start(std::function<void()> attempts) { attempts_ = std::thread(std::move(attempts)); }

Result<void> Link::connect(mqtt::connect_options& options) {
  {
    std::lock_guard lock(signals_->mu);
    if (signals_->closed) return Fail("соединение закрыто");
    // Each attempt starts from not up with no loss pending, so an old loss is not reported against
    // the new connection.
    up_ = false;
    loss_.reset();
  }
  // Paho reports a broker's DISCONNECT while it still holds its lock and has
  // yet to tear the connection down; a connect started meanwhile would be
  // failed by that teardown. Asking for the state waits for the lock.
  cli_->is_connected();
  mqtt::token_ptr token;
  try {
    // With signals_ as the listener, the token's completion wakes the wait below.
    token = cli_->connect(options, nullptr, *signals_);
  } catch (const mqtt::exception& error) {
    return Fail(connectFailure(error));
  }
  {
    std::unique_lock lock(signals_->mu);
    // This has no deadline of its own; the attempt ends when Paho finishes the token, for example
    // at the connect time-out in options.
    signals_->changed.wait(lock, [&] { return signals_->closed || finished(*token); });
    if (signals_->closed) return Fail("соединение закрыто");
    try {
      // This rethrows the attempt's failure so it can be turned into text.
      token->try_wait();
    } catch (const mqtt::exception& error) {
      return Fail(connectFailure(error));
    }
  }
  // Before anything is published on the new connection.
  SetNoDelayTowards(urlPort(url_));
  {
    std::lock_guard lock(signals_->mu);
    if (signals_->closed) return Fail("соединение закрыто");
    // everUp_ is set even when a loss has already arrived, so waitFirstUp still sees that the
    // broker answered.
    everUp_ = true;
    // A loss may already have been reported for this very connection.
    if (!loss_) up_ = true;
  }
  signals_->changed.notify_all();
  return {};
}

std::optional<Loss> Link::waitLoss() {
  std::unique_lock lock(signals_->mu);
  signals_->changed.wait(lock, [&] { return signals_->closed || loss_.has_value(); });
  if (signals_->closed) return std::nullopt;
  // Exchanging clears loss_, so each loss is returned only once.
  return std::exchange(loss_, std::nullopt);
}

bool Link::sleep(std::chrono::milliseconds pause) {
  std::unique_lock lock(signals_->mu);
  // wait_for yields the predicate's value, so this is true only when the whole pause passed
  // without close.
  return !signals_->changed.wait_for(lock, pause, [&] { return signals_->closed; });
}

bool Link::waitUp(Clock::time_point deadline) {
  std::unique_lock lock(signals_->mu);
  signals_->changed.wait_until(lock, deadline, [&] { return signals_->closed || up_; });
  return up_ && !signals_->closed;
}

bool Link::waitFirstUp(Clock::time_point deadline) {
  std::unique_lock lock(signals_->mu);
  signals_->changed.wait_until(lock, deadline, [&] { return signals_->closed || everUp_; });
  return everUp_ && !signals_->closed;
}

bool Link::up() {
  std::lock_guard lock(signals_->mu);
  return up_ && !signals_->closed;
}

bool Link::closed() {
  std::lock_guard lock(signals_->mu);
  return signals_->closed;
}

Result<void> Link::subscribe(const std::vector<std::string>& filters, std::chrono::milliseconds timeout) {
  mqtt::token_ptr token;
  try {
    token = cli_->subscribe(mqtt::string_collection::create(filters),
                            mqtt::iasync_client::qos_collection(filters.size(), 1), nullptr, *signals_);
  } catch (const mqtt::exception& error) {
    return Fail(PahoErrorText(error));
  }
  std::unique_lock lock(signals_->mu);
  signals_->changed.wait_for(lock, timeout, [&] { return signals_->closed || loss_ || finished(*token); });
  // A completed answer wins over a loss or close that arrived at the same moment.
  if (finished(*token)) return outcome(*token);
  if (signals_->closed || loss_) return Fail("соединение разорвано");
  // duration_cast truncates, so a 1500 ms timeout reads "1 с".
  return Fail(
      fmt::format("брокер не ответил за {} с", std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
}

PendingPublish Link::publish(const std::string& topic, const std::string& payload, bool retain,
                             Clock::time_point deadline) {
  mqtt::delivery_token_ptr token;
  try {
    token = cli_->publish(topic, payload.data(), payload.size(), 1, retain, nullptr, *signals_);
  } catch (const mqtt::exception& error) {
    // Paho refused the publish at once, so the result is already settled and nothing waits.
    return PendingPublish(Fail(PahoErrorText(error)));
  }
  // The closure captures signals_ and the token, not the link, so it stays valid after the link is
  // destroyed.
  return PendingPublish([signals = signals_, token, topic, deadline]() -> Result<void> {
    std::unique_lock lock(signals->mu);
    signals->changed.wait_until(lock, deadline, [&] { return signals->closed || finished(*token); });
    if (finished(*token)) {
      Result<void> result = outcome(*token);
      // Closing discards a publish under way: to its caller that is a time-out.
      if (result || !signals->closed) return result;
    }
    // The caller learns it failed: the message must never reach the broker later.
    signals->failedPublishes.push_back(token);
    return Fail(PublishTimeout(topic));
  });
}

bool Link::failedPublishPending() {
  std::lock_guard lock(signals_->mu);
  // Finished tokens can no longer be sent, so they are pruned before the list is tested.
  std::erase_if(signals_->failedPublishes, [](const mqtt::delivery_token_ptr& token) { return finished(*token); });
  return !signals_->failedPublishes.empty();
}

void Link::close(std::chrono::milliseconds quiesce, std::chrono::milliseconds bound) {
  {
    std::lock_guard lock(signals_->mu);
    // Only the first call proceeds; every later call returns here.
    if (signals_->closed) return;
    signals_->closed = true;
  }
  // Waking every waiter first lets the attempt loop see closed and return, so the join below can
  // complete.
  signals_->changed.notify_all();
  if (attempts_.joinable()) attempts_.join();
  if (cli_ && cli_->is_connected()) {
    try {
      // quiesce is passed to Paho in milliseconds, and wait_for waits at most bound for the
      // DISCONNECT to complete.
      cli_->disconnect(static_cast<int>(quiesce.count()))->wait_for(bound);
    } catch (const mqtt::exception&) {
      // Already gone; destroying the client ends whatever is left.
    }
  }
  // Delivery stops last, after the attempt loop and the client's disconnect.
  deliveries_.stop();
}

void Link::noteLoss(Loss loss) {
  {
    std::lock_guard lock(signals_->mu);
    // Paho's thread calls this. A newer loss replaces one that waitLoss has not yet taken.
    up_ = false;
    loss_ = std::move(loss);
  }
  signals_->changed.notify_all();
}

std::string Link::connectFailure(const mqtt::exception& error) const {
  int code = error.get_return_code();
  // A positive return code is the broker's CONNACK refusal. For example, code 5 on 3.1.1 gives
  // "server denied connect (reason: 5): not authorized".
  if (code > 0) return fmt::format("server denied connect (reason: {}): {}", code, refusalText(code, mqttVersion_));
  std::string cause = PahoErrorText(error);
  // Paho says no more when the TLS handshake fails, so name the usual causes.
  if (code == MQTTASYNC_FAILURE && url_.starts_with("ssl://")) {
    cause += " (the broker is unreachable, or its certificate is not trusted or does not name the host)";
  }
  return fmt::format("failed to connect to {}: {}", url_, cause);
}

}  // namespace qzv::mqttc
