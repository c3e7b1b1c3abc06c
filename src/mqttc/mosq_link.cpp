#include "mqttc/mosq_link.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "mqttc/naming.h"

namespace qzv::mqttc {
namespace {

using std::chrono::milliseconds;

// The longest a CONNECT waits for its CONNACK.
constexpr milliseconds kConnectWait{10'000};
// The longest poll: the library's keep-alive work runs at least this often.
constexpr milliseconds kLongestPoll{1'000};

// Once per process, before the first client. The library writes to TLS
// sockets without MSG_NOSIGNAL: a broker gone away must not end the process.
void initLibrary() {
  static const bool initialised = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return mosquitto_lib_init() == MOSQ_ERR_SUCCESS;
  }();
  (void)initialised;
}

std::string libraryText(int rc, int savedErrno) {
  if (rc == MOSQ_ERR_ERRNO) return std::strerror(savedErrno);
  return mosquitto_strerror(rc);
}

// One publish in flight, shared with its PendingPublish.
struct InFlight {
  bool acked = false;
  bool lost = false;    // its connection ended first: it is never sent again
  std::string refusal;  // the broker's failure reason code (5.0), when acked with one
};

// A received message, or a check when `answered` is set.
struct Entry {
  Message message;
  std::function<void()> answered;
};

}  // namespace

struct MosqLink::Core {
  Core(Facade& facade, const Options& options, std::string clientID)
      : facade(facade),
        options(options),
        url(brokerURL(options)),
        clientID(std::move(clientID)),
        v5(options.Protocol == Protocol::V5),
        wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~Core() {
    if (handle) mosquitto_destroy(handle);
    if (wakeFd >= 0) ::close(wakeFd);
  }

  Facade& facade;
  const Options options;
  const std::string url;
  const std::string clientID;
  const bool v5;
  const int wakeFd;

  // Held for every call into the library with `handle`, never while polling.
  std::mutex io;
  mosquitto* handle = nullptr;  // replaced by the link's thread while nobody polls

  mutable std::mutex mu;  // guards everything below
  std::condition_variable changed;
  bool isClosed = false;
  bool live = false;     // the current client has a socket worth polling
  bool polling = false;  // a thread polls the socket
  bool delivering = false;
  bool isUp = false;
  bool everUp = false;
  std::optional<Loss> loss;
  std::optional<int> connack;  // the CONNACK's code
  std::string lastError;       // the library's last error line of this attempt
  int subscribeMid = 0;
  std::optional<int> suback;  // the first code of subscribeMid's SUBACK
  std::map<int, std::shared_ptr<InFlight>> inFlight;
  std::set<int> failedUnacked;  // publishes reported as failed, still in the library's queue
  std::deque<Entry> inbox;
  size_t messages = 0;  // entries of inbox that are messages

  // --- the library's callbacks, on a polling thread under `io` ---

  static Core& of(void* userdata) { return *static_cast<Core*>(userdata); }

  static void onConnect(mosquitto*, void* userdata, int code) {
    Core& core = of(userdata);
    core.note([&] { core.connack = code; });
  }

  static void onDisconnect(mosquitto*, void* userdata, int code, const mosquitto_property* properties) {
    int savedErrno = errno;
    Core& core = of(userdata);
    core.note([&] {
      if (!core.live || core.isClosed) return;  // reported already, or our own DISCONNECT
      core.live = false;
      core.isUp = false;
      for (auto& [mid, publish] : core.inFlight) publish->lost = true;
      core.inFlight.clear();
      Loss lost;
      // Reason codes a broker sends start at 0x80; the library's own errors are small.
      if (code >= 0x80) {
        lost.byBroker = true;
        lost.reasonCode = code;
        char* reason = nullptr;
        if (mosquitto_property_read_string(properties, MQTT_PROP_REASON_STRING, &reason, false)) {
          lost.text = reason;
          free(reason);
        }
      } else if (code != MOSQ_ERR_CONN_LOST) {
        lost.text = core.lastError.empty() ? libraryText(code, savedErrno) : core.lastError;
      }
      core.loss = std::move(lost);
    });
  }

  static void onPublish(mosquitto*, void* userdata, int mid, int reasonCode, const mosquitto_property*) {
    Core& core = of(userdata);
    core.note([&] {
      core.failedUnacked.erase(mid);
      auto found = core.inFlight.find(mid);
      if (found == core.inFlight.end()) return;
      found->second->acked = true;
      if (reasonCode >= 0x80) found->second->refusal = mosquitto_reason_string(reasonCode);
      core.inFlight.erase(found);
    });
  }

  static void onSubscribe(mosquitto*, void* userdata, int mid, int count, const int* granted) {
    Core& core = of(userdata);
    core.note([&] {
      if (mid == core.subscribeMid && count > 0) core.suback = granted[0];
    });
  }

  static void onMessage(mosquitto*, void* userdata, const mosquitto_message* message) {
    Core& core = of(userdata);
    Message received{message->topic, std::string(static_cast<const char*>(message->payload), message->payloadlen),
                     message->retain};
    core.note([&] {
      core.inbox.push_back(Entry{std::move(received), nullptr});
      ++core.messages;
    });
  }

  static void onLog(mosquitto*, void* userdata, int level, const char* text) {
    if (level != MOSQ_LOG_ERR) return;
    Core& core = of(userdata);
    core.note([&] { core.lastError = text; });
  }

  template <typename Change>
  void note(Change change) {
    {
      std::lock_guard lock(mu);
      change();
    }
    changed.notify_all();
  }

  void wake() const {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wakeFd, &one, sizeof one);
  }

  // --- polling ---

  // One round: waits for the socket or a wake-up (until `until`, at most
  // kLongestPoll), then lets the library read, write and keep alive. The
  // caller holds the polling role.
  void pollOnce(Clock::time_point until) {
    pollfd fds[2] = {{-1, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    {
      std::lock_guard lock(io);
      fds[0].fd = mosquitto_socket(handle);
      if (mosquitto_want_write(handle)) fds[0].events |= POLLOUT;
    }
    if (fds[0].fd < 0) return;
    auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
    ::poll(fds, 2, static_cast<int>(std::clamp(left, milliseconds(0), kLongestPoll).count()));
    if (fds[1].revents) {
      uint64_t count;
      [[maybe_unused]] ssize_t read = ::read(wakeFd, &count, sizeof count);
    }
    std::lock_guard lock(io);
    int rc = MOSQ_ERR_SUCCESS;
    if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) rc = mosquitto_loop_read(handle, 1);
    if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(handle)) rc = mosquitto_loop_write(handle, 1);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(handle);
    // A failed TLS handshake ends the connection without the callback.
    if (rc != MOSQ_ERR_SUCCESS) onDisconnect(handle, this, rc, nullptr);
  }

  // Waits until `done` (checked under mu), the deadline or close, polling
  // the socket whenever no other thread does; whether `done` came true.
  template <typename Done>
  bool await(Done done, Clock::time_point deadline) {
    std::unique_lock lock(mu);
    while (!isClosed && !done()) {
      if (Clock::now() >= deadline) return false;
      if (live && !polling) {
        pollRound(lock, deadline);
      } else {
        changed.wait_until(lock, std::min(deadline, Clock::now() + kLongestPoll));
      }
    }
    return !isClosed;
  }

  // Takes the polling role for one round; `lock` holds mu before and after.
  void pollRound(std::unique_lock<std::mutex>& lock, Clock::time_point until) {
    polling = true;
    lock.unlock();
    pollOnce(until);
    lock.lock();
    polling = false;
    changed.notify_all();
  }

  // Replaces the client once no thread polls it.
  void replaceHandle(mosquitto* fresh) {
    {
      std::unique_lock lock(mu);
      live = false;
      changed.wait(lock, [&] { return !polling; });
    }
    std::lock_guard lock(io);
    if (handle) mosquitto_destroy(handle);
    handle = fresh;
  }

  // A client for one connection with the options applied; null when the
  // library refuses them, with the reason in `error`.
  mosquitto* newHandle(bool cleanStart, std::string& error) {
    mosquitto* fresh = mosquitto_new(clientID.c_str(), cleanStart, this);
    if (!fresh) {
      error = std::strerror(errno);
      return nullptr;
    }
    int rc = mosquitto_int_option(fresh, MOSQ_OPT_PROTOCOL_VERSION, v5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_int_option(fresh, MOSQ_OPT_TCP_NODELAY, 1);
    const char* login = options.Login.empty() ? nullptr : options.Login.c_str();
    // 3.1.1 allows no password without a user name (brokers refuse the
    // connection); 5.0 does.
    const char* password = options.Password.empty() || (!v5 && !login) ? nullptr : options.Password.c_str();
    if (rc == MOSQ_ERR_SUCCESS && (login || password)) rc = mosquitto_username_pw_set(fresh, login, password);
    // The system's trusted roots (SSL_CERT_FILE and SSL_CERT_DIR count); the
    // library checks the host name unless told to be insecure.
    if (rc == MOSQ_ERR_SUCCESS && options.TLS) rc = mosquitto_int_option(fresh, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    if (rc != MOSQ_ERR_SUCCESS) {
      error = mosquitto_strerror(rc);
      mosquitto_destroy(fresh);
      return nullptr;
    }
    mosquitto_connect_callback_set(fresh, &Core::onConnect);
    mosquitto_disconnect_v5_callback_set(fresh, &Core::onDisconnect);
    mosquitto_publish_v5_callback_set(fresh, &Core::onPublish);
    mosquitto_subscribe_callback_set(fresh, &Core::onSubscribe);
    mosquitto_message_callback_set(fresh, &Core::onMessage);
    mosquitto_log_callback_set(fresh, &Core::onLog);
    return fresh;
  }

  std::string connectFailure(std::string cause) const {
    // The library names no more when the TLS handshake fails, so name the usual causes.
    if (options.TLS) cause += " (the broker is unreachable, or its certificate is not trusted or does not name the host)";
    return fmt::format("failed to connect to {}: {}", url, cause);
  }

  // --- delivery, on the link's thread ---

  // Hands on every queued message and answers every queued check.
  void deliverInbox() {
    while (true) {
      Entry next;
      {
        std::lock_guard lock(mu);
        if (inbox.empty() || isClosed) {
          delivering = false;
          return;
        }
        next = std::move(inbox.front());
        inbox.pop_front();
        if (!next.answered) --messages;
        delivering = true;
      }
      if (next.answered) {
        next.answered();
      } else {
        facade.onMessage(next.message);
      }
    }
  }
};

MosqLink::MosqLink(std::shared_ptr<Core> core) : core_(std::move(core)) {}

Result<std::unique_ptr<Link>> MosqLink::Open(Facade& facade, const Options& options, const std::string& clientID) {
  initLibrary();
  auto core = std::make_shared<Core>(facade, options, clientID);
  if (core->wakeFd < 0) return Fail(std::string("eventfd: ") + std::strerror(errno));
  return std::unique_ptr<Link>(new MosqLink(std::move(core)));
}

MosqLink::~MosqLink() { close(milliseconds(0), milliseconds(0)); }

void MosqLink::start(std::function<void()> attempts) { thread_ = std::thread(std::move(attempts)); }

Result<void> MosqLink::connect(const SessionRequest& session) {
  Core& core = *core_;
  {
    std::lock_guard lock(core.mu);
    if (core.isClosed) return Fail("соединение закрыто");
    core.isUp = false;
    core.loss.reset();
    core.connack.reset();
    core.lastError.clear();
    core.failedUnacked.clear();
  }
  std::string error;
  mosquitto* fresh = core.newHandle(session.cleanStart, error);
  core.replaceHandle(fresh);
  if (!fresh) return Fail(core.connectFailure(error));

  // No other thread uses the new client before it is live: publishes wait
  // for a connection, and nobody polls it yet.
  mosquitto_property* properties = nullptr;
  if (core.v5) mosquitto_property_add_int32(&properties, MQTT_PROP_SESSION_EXPIRY_INTERVAL, session.sessionExpirySeconds);
  const int keepAlive = std::clamp(core.options.KeepAlive, 0, 65535);
  int rc = mosquitto_connect_bind_v5(fresh, core.options.Host.c_str(), core.options.Port, keepAlive, nullptr,
                                     properties);
  int savedErrno = errno;
  mosquitto_property_free_all(&properties);
  if (rc != MOSQ_ERR_SUCCESS) {
    std::lock_guard lock(core.mu);
    return Fail(core.connectFailure(core.lastError.empty() ? libraryText(rc, savedErrno) : core.lastError));
  }
  core.note([&] { core.live = true; });

  core.await([&] { return core.connack.has_value() || !core.live; }, Clock::now() + kConnectWait);
  std::unique_lock lock(core.mu);
  if (core.isClosed) return Fail("соединение закрыто");
  if (core.connack == 0) {
    core.everUp = true;
    // A loss may already have been reported for this very connection.
    if (!core.loss) core.isUp = true;
    lock.unlock();
    core.changed.notify_all();
    return {};
  }
  std::string failure;
  if (core.connack) {
    failure = RefusalText(*core.connack, core.v5, mosquitto_reason_string(*core.connack));
  } else if (core.live) {
    failure = core.connectFailure(fmt::format("no answer within {} s", kConnectWait.count() / 1000));
  } else {
    const std::string cause = core.loss && !core.loss->text.empty() ? core.loss->text : "connection lost";
    failure = core.connectFailure(core.lastError.empty() ? cause : core.lastError);
  }
  core.loss.reset();
  lock.unlock();
  core.replaceHandle(nullptr);
  return Fail(failure);
}

std::optional<Loss> MosqLink::waitLoss() {
  Core& core = *core_;
  while (true) {
    core.deliverInbox();
    std::unique_lock lock(core.mu);
    if (core.isClosed) return std::nullopt;
    if (!core.inbox.empty()) continue;
    if (core.loss) return std::exchange(core.loss, std::nullopt);
    if (core.polling || !core.live) {
      core.changed.wait(lock);
      continue;
    }
    core.pollRound(lock, Clock::now() + kLongestPoll);
  }
}

bool MosqLink::sleep(std::chrono::milliseconds pause) {
  std::unique_lock lock(core_->mu);
  return !core_->changed.wait_for(lock, pause, [&] { return core_->isClosed; });
}

bool MosqLink::waitUp(Clock::time_point deadline) {
  std::unique_lock lock(core_->mu);
  core_->changed.wait_until(lock, deadline, [&] { return core_->isClosed || core_->isUp; });
  return core_->isUp && !core_->isClosed;
}

bool MosqLink::waitFirstUp(Clock::time_point deadline) {
  std::unique_lock lock(core_->mu);
  core_->changed.wait_until(lock, deadline, [&] { return core_->isClosed || core_->everUp; });
  return core_->everUp && !core_->isClosed;
}

bool MosqLink::up() {
  std::lock_guard lock(core_->mu);
  return core_->isUp && !core_->isClosed;
}

bool MosqLink::closed() {
  std::lock_guard lock(core_->mu);
  return core_->isClosed;
}

Result<void> MosqLink::subscribe(const std::vector<std::string>& filters, std::chrono::milliseconds timeout) {
  Core& core = *core_;
  std::vector<char*> names;
  for (const std::string& filter : filters) names.push_back(const_cast<char*>(filter.c_str()));
  {
    std::lock_guard io(core.io);
    int mid = 0;
    int rc = mosquitto_subscribe_multiple(core.handle, &mid, static_cast<int>(names.size()), names.data(), 1, 0,
                                          nullptr);
    if (rc != MOSQ_ERR_SUCCESS) return Fail(mosquitto_strerror(rc));
    std::lock_guard lock(core.mu);
    core.subscribeMid = mid;
    core.suback.reset();
  }
  core.await([&] { return core.suback.has_value() || !core.live; }, Clock::now() + timeout);
  std::lock_guard lock(core.mu);
  if (core.suback) {
    // As with Paho: the request fails when its first filter is refused.
    if (*core.suback >= 0x80) return Fail(fmt::format("SUBACK ({})", mosquitto_reason_string(*core.suback)));
    return {};
  }
  if (core.isClosed || !core.live) return Fail("соединение разорвано");
  return Fail(
      fmt::format("брокер не ответил за {} с", std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
}

PendingPublish MosqLink::publish(const std::string& topic, const std::string& payload, bool retain,
                                 Clock::time_point deadline) {
  Core& core = *core_;
  auto state = std::make_shared<InFlight>();
  int mid = 0;
  bool unwritten = false;
  {
    std::lock_guard io(core.io);
    {
      // The library would keep a publish for a later connection.
      std::lock_guard lock(core.mu);
      if (!core.isUp || core.isClosed) return PendingPublish(Fail(mosquitto_strerror(MOSQ_ERR_NO_CONN)));
    }
    int rc = mosquitto_publish(core.handle, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                               retain);
    if (rc != MOSQ_ERR_SUCCESS) return PendingPublish(Fail(mosquitto_strerror(rc)));
    {
      std::lock_guard lock(core.mu);
      core.inFlight[mid] = state;
    }
    unwritten = mosquitto_want_write(core.handle);
  }
  // The poller adds the socket's writability to its wait.
  if (unwritten) core.wake();
  return PendingPublish([core = core_, state, topic, deadline, mid]() -> Result<void> {
    core->await([&] { return state->acked || state->lost; }, deadline);
    std::lock_guard lock(core->mu);
    if (state->acked) return state->refusal.empty() ? Result<void>{} : Fail(state->refusal);
    // The caller learns it failed: the message must never reach the broker later.
    if (!state->lost && core->inFlight.contains(mid)) core->failedUnacked.insert(mid);
    return Fail(PublishTimeout(topic));
  });
}

bool MosqLink::failedPublishPending() {
  std::lock_guard lock(core_->mu);
  return !core_->failedUnacked.empty();
}

void MosqLink::close(std::chrono::milliseconds, std::chrono::milliseconds) {
  Core& core = *core_;
  {
    std::lock_guard lock(core.mu);
    if (core.isClosed) return;
    core.isClosed = true;
  }
  core.changed.notify_all();
  core.wake();
  if (thread_.joinable()) thread_.join();
  bool wasUp = false;
  std::vector<std::function<void()>> unanswered;
  {
    std::unique_lock lock(core.mu);
    core.changed.wait(lock, [&] { return !core.polling; });
    wasUp = core.isUp;
    core.isUp = false;
    core.live = false;
    for (Entry& entry : core.inbox) {
      if (entry.answered) unanswered.push_back(std::move(entry.answered));
    }
    core.inbox.clear();
    core.messages = 0;
  }
  {
    std::lock_guard io(core.io);
    if (core.handle && wasUp) {
      mosquitto_disconnect(core.handle);
      mosquitto_loop_write(core.handle, 1);
    }
    if (core.handle) mosquitto_destroy(core.handle);
    core.handle = nullptr;
  }
  for (auto& answered : unanswered) answered();
}

const std::string& MosqLink::url() const { return core_->url; }

void MosqLink::probeDelivery(std::function<void()> answered) {
  {
    std::lock_guard lock(core_->mu);
    if (!core_->isClosed && (core_->delivering || !core_->inbox.empty())) {
      core_->inbox.push_back(Entry{Message{}, std::move(answered)});
      return;
    }
  }
  // Nothing received is waiting: every message before is handed on.
  answered();
}

size_t MosqLink::deliveryBacklog() const {
  std::lock_guard lock(core_->mu);
  return core_->messages;
}

}  // namespace qzv::mqttc
