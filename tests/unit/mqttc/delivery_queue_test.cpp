/*
 * Tests DeliveryQueue, which hands pushed messages to one handler in push order without making
 * push wait for the handler. probe queues a callback that runs only after every message pushed
 * before it. stop ends delivery but still answers probes it held and any made later.
 */
#include "mqttc/delivery_queue.h"

#include <future>
#include <mutex>
#include <thread>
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
    // The handler blocks on release, so all 1000 pushes happen while the first delivery is stuck.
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
    // Waits for the 1000th delivery before the scope ends and the queue is destroyed.
    allDelivered.get_future().wait();
  }
  // delivered is read without mu, but only after the queue is gone, so no delivery can still be
  // writing to it.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(delivered[i], std::to_string(i));
}

TEST(DeliveryQueueTest, AProbeComesBackBehindTheMessagesBeforeIt) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mu;
  std::vector<std::string> seen;
  std::promise<void> probed;
  DeliveryQueue queue([&](Message message) {
    released.wait();
    std::lock_guard lock(mu);
    seen.push_back(message.Payload);
  });
  for (int i = 0; i < 3; ++i) queue.push(Message{"t", std::to_string(i), false});
  queue.probe([&] {
    std::lock_guard lock(mu);
    seen.push_back("probe");
    probed.set_value();
  });
  auto answer = probed.get_future();
  // For 100 ms the probe must not run while the handler is held.
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
      << "a stuck delivery holds the probe";
  EXPECT_GE(queue.size(), 2u);  // the first may already be in the handler
  EXPECT_LE(queue.size(), 3u);
  release.set_value();
  answer.wait();
  EXPECT_EQ(seen, (std::vector<std::string>{"0", "1", "2", "probe"}));
  EXPECT_EQ(queue.size(), 0u);
}

TEST(DeliveryQueueTest, AStoppedQueueAnswersProbesItHeldAndLaterOnes) {
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  int answered = 0;
  DeliveryQueue queue([&](Message) {
    entered.set_value();
    released.wait();
  });
  queue.push(Message{"t", "stuck", false});
  // Waits until the handler holds the stuck message, so the probe is queued behind an active
  // delivery.
  entered.get_future().wait();
  queue.probe([&] { ++answered; });
  // stop runs on its own thread because it may wait for the stuck delivery, which release then
  // lets finish.
  std::thread stopping([&] { queue.stop(); });
  release.set_value();
  stopping.join();
  // The probe held at stop has been answered by the time stop returns. The one made after stop is
  // answered before probe returns.
  EXPECT_EQ(answered, 1);
  queue.probe([&] { ++answered; });
  EXPECT_EQ(answered, 2);
}

}  // namespace
}  // namespace qzv::mqttc
