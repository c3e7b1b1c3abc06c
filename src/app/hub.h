// The engine's one way of telling browsers what happens: fans events out to
// every open event stream and keeps the activity log.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/event_queue.h"
#include "common/json.h"
#include "common/log_level.h"

namespace qzv::app {

// One line of the activity log.
struct LogEntry {
  std::string Time;   // local time of day, HH:MM:SS
  LogLevel Level = LogLevel::Info;
  std::string Text;   // Russian
};

// Writes the keys time, level and text.
void to_json(Json& j, const LogEntry& e);

// What an event tells browsers; its name is the event's "type".
enum class EventType {
  Status,   // the broker connection's status
  Devices,  // the whole device list, after a description
  Device,   // one device whose state changed
  Masters,  // every master with its figures
  Log,      // one new line of the activity log
  Resync,   // the stream missed events: read the whole state again
};

std::string_view EventTypeName(EventType type);

// Safe for any number of threads. Never waits for a reader: a subscriber
// whose queue is full misses events. Must outlive its subscriptions.
class Hub {
 public:
  static constexpr size_t kMaxLogs = 300;

  struct Subscription {
    std::shared_ptr<EventQueue> queue;
    // Removes and closes the queue; calling it again does nothing.
    std::function<void()> unsubscribe;
  };

  // Registers a new, empty queue that receives every event emitted from now on.
  Subscription Subscribe();

  // Offers the event {"type": type, "data": data} to every queue that has
  // room. `data` (anything convertible to Json) is kept as it is and encoded
  // once, by the first stream that takes the event.
  template <typename T>
  void Emit(EventType type, T data) {
    offer(type, [type, data = std::move(data)] { return EncodeEvent(type, Json(data)); });
  }

  // The same with the data's JSON text written by `encode`, once, by the first
  // stream that takes the event: no work for the emitting thread.
  void EmitEncodedBy(EventType type, std::move_only_function<std::string()> encode) {
    offer(type, [type, encode = std::move(encode)]() mutable { return EncodeEventText(type, encode()); });
  }

  // The same with `data` already encoded as JSON text, which is shared, not copied.
  void EmitEncoded(EventType type, std::shared_ptr<const std::string> data) {
    offer(type, [type, data = std::move(data)] { return EncodeEventText(type, *data); });
  }

  // An event as streams carry it: {"type": type, "data": data}.
  static std::string EncodeEvent(EventType type, const Json& data);
  static std::string EncodeEventText(EventType type, std::string_view encodedData);

  // Appends a line stamped with the local time of day, keeping the newest
  // kMaxLogs lines, and emits it as a "log" event.
  void Log(LogLevel level, std::string_view text);

  // A copy of the activity log, oldest first.
  std::vector<LogEntry> Logs() const;

  // Since the start, over all streams: events their queues took, and events
  // offered while a queue had no room.
  uint64_t DeliveredEvents() const { return delivered_.load(std::memory_order_relaxed); }
  uint64_t DroppedEvents() const { return dropped_.load(std::memory_order_relaxed); }

  // Hands every later activity-log line to `sink` too, on the logging
  // thread, before browsers get it; replaces any earlier sink.
  void MirrorLog(std::function<void(const LogEntry&)> sink);

  // Tells `watcher` the type of every later event, on the emitting thread,
  // whether or not a stream is open; replaces any earlier watcher. It must
  // return at once and must not call the hub.
  void WatchEvents(std::function<void(EventType)> watcher);

  // Open event streams (subscriptions).
  size_t StreamCount() const;

 private:
  void offer(EventType type, std::move_only_function<std::string()> encode);
  void unsubscribe(const std::shared_ptr<EventQueue>& queue);

  mutable std::shared_mutex mu_;
  std::set<std::shared_ptr<EventQueue>> subs_;
  std::deque<LogEntry> logs_;
  std::atomic<uint64_t> delivered_ = 0;
  std::atomic<uint64_t> dropped_ = 0;
  std::shared_ptr<const std::function<void(const LogEntry&)>> mirror_;
  std::function<void(EventType)> watcher_;
};

}  // namespace qzv::app
