#include "mqttc/delivery_queue.h"

#include <utility>

namespace qzv::mqttc {

DeliveryQueue::DeliveryQueue(std::function<void(Message)> deliver)
    : deliver_(std::move(deliver)), thread_([this](std::stop_token stop) { run(stop); }) {}

DeliveryQueue::~DeliveryQueue() { stop(); }

void DeliveryQueue::push(Message message) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(message));
  }
  arrived_.notify_one();
}

void DeliveryQueue::stop() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void DeliveryQueue::run(std::stop_token stop) {
  while (true) {
    Message next;
    {
      std::unique_lock lock(mu_);
      arrived_.wait(lock, stop, [this] { return !queue_.empty(); });
      if (stop.stop_requested()) return;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    deliver_(std::move(next));
  }
}

}  // namespace qzv::mqttc
