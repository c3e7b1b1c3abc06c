/*
 * Drives the queue declared beside it. push and probe append entries under mu_ and wake arrived_.
 * The jthread's run loop pops one entry at a time and, outside the lock, either delivers a message
 * or calls a check's callback. stop joins that thread and then answers every check left behind.
 */
#include "mqttc/delivery_queue.h"

#include <utility>
#include <vector>

namespace qzv::mqttc {

DeliveryQueue::DeliveryQueue(std::function<void(Message)> deliver)
    : deliver_(std::move(deliver)), thread_([this](std::stop_token stop) { run(stop); }) {}

DeliveryQueue::~DeliveryQueue() { stop(); }

void DeliveryQueue::push(Message message) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(Entry{std::move(message), nullptr});
    ++messages_;
  }
  arrived_.notify_one();
}

void DeliveryQueue::probe(std::function<void()> answered) {
  {
    std::lock_guard lock(mu_);
    // stopped_ is set under this lock together with stop's sweep, so a check queued here is either
    // run by the thread or answered by that sweep.
    if (!stopped_) {
      queue_.push_back(Entry{Message{}, std::move(answered)});
      arrived_.notify_one();
      return;
    }
  }
  answered();
}

void DeliveryQueue::stop() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  std::vector<std::function<void()>> unanswered;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    // Only checks are taken out, and they are called after the lock is released. Messages stay
    // queued, and messages_ keeps counting them.
    std::erase_if(queue_, [&](Entry& entry) {
      if (!entry.answered) return false;
      unanswered.push_back(std::move(entry.answered));
      return true;
    });
  }
  for (auto& answered : unanswered) answered();
}

size_t DeliveryQueue::size() const {
  std::lock_guard lock(mu_);
  return messages_;
}

void DeliveryQueue::run(std::stop_token stop) {
  while (true) {
    Entry next;
    {
      std::unique_lock lock(mu_);
      // This also returns on a stop request even while entries remain, so the messages still
      // queued are never delivered.
      arrived_.wait(lock, stop, [this] { return !queue_.empty(); });
      if (stop.stop_requested()) return;
      next = std::move(queue_.front());
      queue_.pop_front();
      // Checks are not counted, so size() reports messages only.
      if (!next.answered) --messages_;
    }
    if (next.answered) {
      next.answered();
    } else {
      deliver_(std::move(next.message));
    }
  }
}

}  // namespace qzv::mqttc
