// The queue between the hub and one open event stream.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace qzv::app {

// Holds up to kCapacity encoded events for one reader. The hub offers events
// without ever waiting and closes the queue when the reader unsubscribes; the
// reader sleeps in Pop until an event arrives, the queue closes or time is up.
class EventQueue {
 public:
  static constexpr size_t kCapacity = 32;

  enum class WaitResult { Event, Closed, Timeout };

  // Takes the oldest event into `out` (Event); once the queue is closed and
  // empty, reports Closed; reports Timeout when neither happens in `timeout`.
  WaitResult Pop(std::shared_ptr<const std::string>& out, std::chrono::milliseconds timeout);

 private:
  friend class Hub;

  // Adds `event` when there is room, else drops it. Never waits.
  void offer(std::shared_ptr<const std::string> event);

  // Ends the queue: a waiting reader wakes, and once it has taken what is
  // left, Pop reports Closed. The hub never offers to a closed queue.
  void close();

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<const std::string>> events_;
  bool closed_ = false;
};

}  // namespace qzv::app
