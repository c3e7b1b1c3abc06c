/*
 * Queues events for one reader, up to kCapacity. Each event is encoded lazily, at most once.
 * Events refused while the queue is full are counted against the position they would have taken.
 * They are reported only once the reader has taken everything queued before them.
 */
#include "app/event_queue.h"

#include <utility>

namespace qzv::app {

PendingEvent::PendingEvent(std::move_only_function<std::string()> encode) : encode_(std::move(encode)) {}

std::shared_ptr<const std::string> PendingEvent::Text() {
  // call_once makes concurrent readers of the same event share a single encoding.
  std::call_once(once_, [this] {
    text_ = std::make_shared<const std::string>(encode_());
    encode_ = nullptr;  // lets go of the data as soon as it is encoded
  });
  return text_;
}

EventQueue::WaitResult EventQueue::Pop(std::shared_ptr<const std::string>& out, std::chrono::milliseconds timeout) {
  std::shared_ptr<PendingEvent> event;
  {
    std::unique_lock lock(mu_);
    // The reader still drains events queued before close; Closed comes only once the queue is
    // empty.
    if (!changed_.wait_for(lock, timeout, [this] { return !events_.empty() || closed_; })) return WaitResult::Timeout;
    if (events_.empty()) return WaitResult::Closed;
    event = std::move(events_.front());
    events_.pop_front();
    ++taken_;
  }
  out = event->Text();
  return WaitResult::Event;
}

void EventQueue::OnOffer(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  wake_ = std::move(wake);
}

size_t EventQueue::TakeDropped() {
  std::lock_guard lock(mu_);
  size_t told = 0;
  // A drop entry is released only when taken_ reaches its position. Three drops at queued_ 5 give
  // (5,3), and TakeDropped returns 3 once five events have been taken.
  while (!drops_.empty() && drops_.front().first <= taken_) {
    told += drops_.front().second;
    drops_.pop_front();
  }
  return told;
}

bool EventQueue::offer(std::shared_ptr<PendingEvent> event) {
  bool wasEmpty;
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    if (events_.size() >= kCapacity) {
      // Drops with no successful queueing between them share one entry.
      if (drops_.empty() || drops_.back().first != queued_) drops_.emplace_back(queued_, 0);
      ++drops_.back().second;
      return false;
    }
    wasEmpty = events_.empty();
    events_.push_back(std::move(event));
    ++queued_;
    // A reader that has not emptied the queue yet will come back for more.
    if (wasEmpty) wake = wake_;
  }
  changed_.notify_one();
  // Notifying and calling the callback outside the lock lets the callback call back into the queue
  // without deadlocking.
  if (wake) wake();
  return true;
}

void EventQueue::close() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    wake = wake_;
  }
  changed_.notify_all();
  if (wake) wake();
}

}  // namespace qzv::app
