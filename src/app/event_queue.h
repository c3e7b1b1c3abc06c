// The queue between the hub and one open event stream.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace qzv::app {

// An event offered to every open stream, encoded by the first reader that
// takes it: a list of thousands of devices is then never encoded on the
// emitting thread (the broker's delivery thread, which also fires masters),
// and never at all while no stream is open to read it.
class PendingEvent {
 public:
  explicit PendingEvent(std::move_only_function<std::string()> encode);

  // The encoded event; the first call encodes it, concurrent ones wait for that.
  std::shared_ptr<const std::string> Text();

 private:
  std::once_flag once_;
  std::move_only_function<std::string()> encode_;
  std::shared_ptr<const std::string> text_;
};

// Holds up to kCapacity events for one reader. The hub offers events
// without ever waiting and closes the queue when the reader unsubscribes; the
// reader sleeps in Pop until an event arrives, the queue closes or time is up,
// or, when it must not sleep, asks Pop with no time and is woken by OnOffer.
class EventQueue {
 public:
  static constexpr size_t kCapacity = 32;

  enum class WaitResult { Event, Closed, Timeout };

  // Takes the oldest event, encoded, into `out` (Event); once the queue is closed and
  // empty, reports Closed; reports Timeout when neither happens in `timeout`.
  WaitResult Pop(std::shared_ptr<const std::string>& out, std::chrono::milliseconds timeout);

  // Registers `wake`, called on the offering thread when an event arrives in
  // the empty queue, and when the queue closes. It must return at once and
  // must not call the hub.
  void OnOffer(std::function<void()> wake);

  // The number of events dropped for lack of room since the last call, once
  // every event queued before the first of those drops has been taken (so
  // that the reader tells it right after them, even while newer events keep
  // the queue full); until then 0, and the count is kept.
  size_t TakeDropped();

 private:
  friend class Hub;

  // Adds `event` when there is room, else drops and counts it; says which.
  // Never waits.
  bool offer(std::shared_ptr<PendingEvent> event);

  // Ends the queue: a waiting reader wakes, and once it has taken what is
  // left, Pop reports Closed. The hub never offers to a closed queue.
  void close();

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<PendingEvent>> events_;
  bool closed_ = false;
  size_t dropped_ = 0;     // since the last TakeDropped that told them
  size_t beforeDrop_ = 0;  // events still queued that came before the first of those
  std::function<void()> wake_;
};

}  // namespace qzv::app
