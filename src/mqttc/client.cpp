#include "mqttc/client.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "common/text.h"
#include "mqttc/naming.h"

namespace qzv::mqttc {
namespace {

constexpr const char* kNoHost = "не задан адрес брокера";
constexpr const char* kNoAnswer = "брокер не ответил, попытки продолжаются";
constexpr const char* kNotConnected = "нет соединения с брокером";

}  // namespace

Client::Client(Handlers handlers, ConnFactory factory)
    : handlers_(std::move(handlers)), factory_(std::move(factory)), since_(std::chrono::system_clock::now()) {}

Client::~Client() { Disconnect(); }

Result<void> Client::Reconnect(Options options, std::vector<std::string> topics) {
  const uint64_t ticket = cancelStarting();
  std::lock_guard serial(serial_);
  {
    std::shared_lock lock(mu_);
    if (generation_ != ticket) return {};  // a newer Reconnect or Disconnect follows
  }
  dropBackend();
  if (IsBlank(options.Host)) {
    setState(State::Disconnected, kNoHost);
    return Fail(kNoHost);
  }
  {
    std::unique_lock lock(mu_);
    opts_ = options;
  }
  setState(State::Connecting, "");
  const std::string id = clientID(options);
  logf(LogLevel::Info, "Подключение к {} по MQTT {} (клиент {})…", brokerURL(options), ProtocolName(options.Protocol),
       id);

  auto built = factory_(*this, options, id, topics);
  if (!built) {
    setState(State::Error, built.error().text);
    logf(LogLevel::Error, "Ошибка подключения: {}", built.error().text);
    return std::unexpected(built.error());
  }
  std::shared_ptr<conn> backend = std::move(*built);
  if (!startWaiting(ticket, backend)) {
    backend->close();
    return {};
  }
  bool up = backend->awaitFirstConnection();
  if (!install(backend)) return {};
  if (!up) noteNoAnswer();
  return {};
}

Result<void> Client::Publish(const std::string& topic, const std::string& payload, bool retain) {
  return PublishAsync(topic, payload, retain).Wait();
}

PendingPublish Client::PublishAsync(const std::string& topic, const std::string& payload, bool retain) {
  // A broker answers a publish to such a name by closing the connection, and
  // the library sends it unchecked.
  if (topic.empty() || topic.find_first_of(std::string_view("+#\0", 3)) != std::string::npos) {
    return PendingPublish(Fail(fmt::format("недопустимое имя топика «{}»", OneLine(topic))));
  }
  std::shared_ptr<conn> backend = current();
  if (!backend || !backend->connected()) return PendingPublish(Fail(kNotConnected));
  return backend->publish(topic, payload, retain);
}

bool Client::Connected() {
  std::shared_ptr<conn> backend = current();
  return backend && backend->connected();
}

void Client::Disconnect() {
  cancelStarting();
  std::lock_guard serial(serial_);
  dropBackend();
}

mqttc::Status Client::Status() const {
  std::shared_lock lock(mu_);
  mqttc::Status status;
  status.State = state_;
  status.Error = lastErr_;
  // opts_ holds the options of the last connection started, none while its host is empty.
  if (!opts_.Host.empty()) {
    status.Broker = fmt::format("{}:{}", opts_.Host, opts_.Port);
    status.Version = ProtocolName(opts_.Protocol);
  }
  status.Login = opts_.Login;
  status.Since = FormatRfc3339(since_, false);
  status.Subs = static_cast<int>(subs_.size());
  return status;
}

void Client::ProbeDelivery(std::function<void()> answered) {
  std::shared_ptr<conn> backend = delivering();
  if (!backend) return answered();
  backend->probeDelivery(std::move(answered));
}

size_t Client::DeliveryBacklog() const {
  std::shared_ptr<conn> backend = delivering();
  return backend ? backend->deliveryBacklog() : 0;
}

void Client::setState(State state, std::string error) {
  std::unique_lock lock(mu_);
  recordState(state, std::move(error));
}

// Only while still connecting: the connection may have come up in the moment
// since the wait ended.
void Client::noteNoAnswer() {
  std::unique_lock lock(mu_);
  if (state_ == State::Connecting) recordState(State::Connecting, kNoAnswer);
}

void Client::recordState(State state, std::string error) {
  state_ = state;
  lastErr_ = std::move(error);
  since_ = std::chrono::system_clock::now();
}

void Client::log(LogLevel level, std::string text) {
  if (handlers_.OnLog) handlers_.OnLog(level, text);
}

// State and filters change together, so that no reader sees "connected"
// without its subscriptions.
void Client::onUp(const std::vector<std::string>& topics) {
  {
    std::unique_lock lock(mu_);
    recordState(State::Connected, "");
    subs_ = topics;
  }
  connectionsMade_.fetch_add(1, std::memory_order_relaxed);
  if (handlers_.OnConnect) handlers_.OnConnect();
}

void Client::onMessage(const Message& message) {
  if (handlers_.OnMessage) handlers_.OnMessage(message);
}

void Client::onLost(const Error& error) {
  if (handlers_.OnLost) handlers_.OnLost(error);
}

std::shared_ptr<conn> Client::current() const {
  std::shared_lock lock(mu_);
  return impl_;
}

// The back-end whose thread delivers messages: the installed one, or the one
// still waiting for its first connection, which receives already.
std::shared_ptr<conn> Client::delivering() const {
  std::shared_lock lock(mu_);
  return impl_ ? impl_ : starting_;
}

// Starts a new generation and closes the back-end of a Reconnect that is
// still waiting for its first connection; that call then gives way.
uint64_t Client::cancelStarting() {
  std::shared_ptr<conn> starting;
  uint64_t ticket;
  {
    std::unique_lock lock(mu_);
    ticket = ++generation_;
    starting = std::move(starting_);
    starting_.reset();
  }
  if (starting) starting->close();
  return ticket;
}

// Closes the installed back-end and forgets its filters: state "disconnected".
void Client::dropBackend() {
  std::shared_ptr<conn> old;
  {
    std::unique_lock lock(mu_);
    old = std::move(impl_);
    impl_.reset();
    subs_.clear();
  }
  if (old) old->close();
  setState(State::Disconnected, "");
}

bool Client::startWaiting(uint64_t ticket, const std::shared_ptr<conn>& backend) {
  std::unique_lock lock(mu_);
  if (generation_ != ticket) return false;
  starting_ = backend;
  return true;
}

bool Client::install(const std::shared_ptr<conn>& backend) {
  std::unique_lock lock(mu_);
  if (starting_ != backend) return false;  // closed by a newer call while waiting
  starting_.reset();
  impl_ = backend;
  return true;
}

}  // namespace qzv::mqttc
