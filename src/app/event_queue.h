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

  // The number of events dropped for lack of room that were not told yet and
  // that every event still queued came after: the reader tells it right
  // after the events queued before those drops, so that none of them can
  // follow its word and undo what the drops changed. Drops behind newer
  // events that are still queued are kept for a later call.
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
  uint64_t queued_ = 0;  // events ever queued
  uint64_t taken_ = 0;   // events ever taken
  // Drops not told yet, by how many events had been queued before them
  // (ascending): at most one entry per queued event, so at most kCapacity + 1.
  std::deque<std::pair<uint64_t, size_t>> drops_;
  std::function<void()> wake_;
};

}  // namespace qzv::app
