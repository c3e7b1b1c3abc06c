#include "mqttc/delivery_queue.h"

#include <future>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

namespace qzv::mqttc {
namespace {

TEST(DeliveryQueueTest, DeliversInArrivalOrderWhileTheHandlerIsBusy) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mu;
  std::vector<std::string> delivered;
  std::promise<void> allDelivered;
  {
    DeliveryQueue queue([&](Message message) {
      released.wait();  // the first delivery blocks until every push is done
      std::lock_guard lock(mu);
      delivered.push_back(message.Payload);
      if (delivered.size() == 1000) allDelivered.set_value();
    });
    // Pushing never waits for the handler: all of these return while the
    // handler is still stuck on the first message.
    for (int i = 0; i < 1000; ++i) queue.push(Message{"t", std::to_string(i), false});
    release.set_value();
    allDelivered.get_future().wait();
  }
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(delivered[i], std::to_string(i));
}

}  // namespace
}  // namespace qzv::mqttc
