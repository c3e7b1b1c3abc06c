#include "app/event_queue.h"

#include <utility>

namespace qzv::app {

EventQueue::WaitResult EventQueue::Pop(std::shared_ptr<const std::string>& out, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (!changed_.wait_for(lock, timeout, [this] { return !events_.empty() || closed_; })) return WaitResult::Timeout;
  if (events_.empty()) return WaitResult::Closed;
  out = std::move(events_.front());
  events_.pop_front();
  return WaitResult::Event;
}

void EventQueue::offer(std::shared_ptr<const std::string> event) {
  {
    std::lock_guard lock(mu_);
    if (events_.size() >= kCapacity) return;
    events_.push_back(std::move(event));
  }
  changed_.notify_one();
}

void EventQueue::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  changed_.notify_all();
}

}  // namespace qzv::app
