// Received messages on their way from Paho's callback to the facade.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "mqttc/options.h"

namespace qzv::mqttc {

// An unbounded FIFO drained by a thread of its own, which hands the messages
// to `deliver` one at a time in arrival order. Push only takes a short lock:
// Paho's thread, which also processes the acknowledgements our waits need, is
// never held up by a slow handler.
class DeliveryQueue {
 public:
  explicit DeliveryQueue(std::function<void(Message)> deliver);
  // Stops: waits for the message being delivered and drops the rest.
  ~DeliveryQueue();
  DeliveryQueue(const DeliveryQueue&) = delete;
  DeliveryQueue& operator=(const DeliveryQueue&) = delete;

  void push(Message message);
  // Queues a check behind the messages waiting now: the delivery thread calls
  // `answered` when it gets there. A stopped queue has nothing left to hold
  // it up and answers at once, as it does for checks still waiting at stop.
  void probe(std::function<void()> answered);
  // Same as destruction, callable earlier; later pushes are kept, never delivered.
  void stop();

  // Messages waiting for the delivery thread.
  size_t size() const;

 private:
  // A message, or a check when `answered` is set.
  struct Entry {
    Message message;
    std::function<void()> answered;
  };

  void run(std::stop_token stop);

  std::function<void(Message)> deliver_;
  mutable std::mutex mu_;
  std::condition_variable_any arrived_;
  std::deque<Entry> queue_;
  size_t messages_ = 0;  // entries of queue_ that are messages
  bool stopped_ = false;
  std::jthread thread_;  // last: starts once everything above exists
};

}  // namespace qzv::mqttc
