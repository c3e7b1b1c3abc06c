/*
 * Fans events out to subscriber queues and keeps the activity log. The queue set, the log and both
 * callbacks share one reader-writer lock. Emitting takes it shared, so emitters do not block each
 * other; subscribing, unsubscribing, logging and setting callbacks take it exclusively. Each event
 * becomes one PendingEvent shared by every queue, so it is encoded at most once.
 */
#include "app/hub.h"

#include <chrono>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "common/clock.h"

namespace qzv::app {

void to_json(Json& j, const LogEntry& e) {
  j = Json{{"time", e.Time}, {"level", LogLevelName(e.Level)}, {"text", e.Text}};
}

Hub::Subscription Hub::Subscribe() {
  auto queue = std::make_shared<EventQueue>();
  {
    std::unique_lock lock(mu_);
    subs_.insert(queue);
  }
  // The callback keeps the queue alive; a second call finds it already erased and closes nothing.
  return {queue, [this, queue] { unsubscribe(queue); }};
}

void Hub::unsubscribe(const std::shared_ptr<EventQueue>& queue) {
  std::unique_lock lock(mu_);
  // Closing under the write lock guarantees that no Emit is still offering to it.
  if (subs_.erase(queue) > 0) queue->close();
}

std::string_view EventTypeName(EventType type) {
  switch (type) {
    case EventType::Status:
      return "status";
    case EventType::Devices:
      return "devices";
    case EventType::Device:
      return "device";
    case EventType::Masters:
      return "masters";
    case EventType::Log:
      return "log";
    case EventType::Resync:
      return "resync";
  }
  return "log";
}

std::string Hub::EncodeEvent(EventType type, const Json& data) { return EncodeEventText(type, DumpJson(data)); }

// For Device with data {"id":"a"} the result is {"type":"device","data":{"id":"a"}}.
std::string Hub::EncodeEventText(EventType type, std::string_view encodedData) {
  // Written piecewise so that a large payload is not copied into an event object first.
  return fmt::format(R"({{"type":"{}","data":{}}})", EventTypeName(type), encodedData);
}

void Hub::offer(EventType type, std::move_only_function<std::string()> encode) {
  auto event = std::make_shared<PendingEvent>(std::move(encode));
  std::shared_lock lock(mu_);
  // Runs with the lock held shared, so several emitting threads can call the watcher at the same
  // moment.
  if (watcher_) watcher_(type);
  // Each queue's answer adds one to delivered_ or to dropped_.
  for (const auto& queue : subs_) {
    (queue->offer(event) ? delivered_ : dropped_).fetch_add(1, std::memory_order_relaxed);
  }
}

void Hub::Log(LogLevel level, std::string_view text) {
  LogEntry entry{FormatTimeOfDay(std::chrono::system_clock::now()), level, std::string(text)};
  std::shared_ptr<const std::function<void(const LogEntry&)>> mirror;
  {
    std::unique_lock lock(mu_);
    logs_.push_back(entry);
    if (logs_.size() > kMaxLogs) logs_.pop_front();
    // The sink is copied out by pointer and called after the lock is released, so a slow sink
    // holds no one up and a concurrent MirrorLog cannot free it mid-call.
    mirror = mirror_;
  }
  if (mirror) (*mirror)(entry);
  // Emit takes the lock shared, so it must come after the exclusive lock above is released.
  Emit(EventType::Log, entry);
}

void Hub::MirrorLog(std::function<void(const LogEntry&)> sink) {
  auto shared = std::make_shared<const std::function<void(const LogEntry&)>>(std::move(sink));
  std::unique_lock lock(mu_);
  mirror_ = std::move(shared);
}

void Hub::WatchEvents(std::function<void(EventType)> watcher) {
  std::unique_lock lock(mu_);
  watcher_ = std::move(watcher);
}

size_t Hub::StreamCount() const {
  std::shared_lock lock(mu_);
  return subs_.size();
}

std::vector<LogEntry> Hub::Logs() const {
  std::shared_lock lock(mu_);
  return {logs_.begin(), logs_.end()};
}

}  // namespace qzv::app
