// Received messages on their way from Paho's callback to the facade.
#pragma once

#include <condition_variable>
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
  // Same as destruction, callable earlier; later pushes are kept, never delivered.
  void stop();

 private:
  void run(std::stop_token stop);

  std::function<void(Message)> deliver_;
  std::mutex mu_;
  std::condition_variable_any arrived_;
  std::deque<Message> queue_;
  std::jthread thread_;  // last: starts once everything above exists
};

}  // namespace qzv::mqttc
