/*
 * Tests LoginThrottle, which keeps a record per client address. The first kFreeFailures checks
 * cost nothing; after that, each failure doubles the wait from 1 s up to 300 s. A success, or
 * kForgetAfter without activity, clears the address. The table of addresses is bounded, and the
 * address that has been quiet longest is pushed out first.
 */
#include "web/login_throttle.h"

#include <gtest/gtest.h>

namespace qzv::web {
namespace {

using namespace std::chrono_literals;
using Clock = LoginThrottle::Clock;

TEST(LoginThrottle, FiveFreeFailuresThenAWaitThatDoublesUpToFiveMinutes) {
  LoginThrottle throttle;
  auto t = Clock::time_point{} + 24h;
  for (int i = 0; i < LoginThrottle::kFreeFailures; ++i) {
    EXPECT_EQ(throttle.Wait("10.0.0.1", t), std::nullopt) << i;
    throttle.Failed("10.0.0.1", t);
  }
  // The fifth failure gives a 1 s wait, the sixth 2 s, and so on, doubling each time. 256 s
  // doubled would be 512 s, so the wait is capped at 300 s and stays there.
  std::chrono::seconds expected[] = {1s, 2s, 4s, 8s, 16s, 32s, 64s, 128s, 256s, 300s, 300s};
  for (auto wait : expected) {
    EXPECT_EQ(throttle.Wait("10.0.0.1", t), wait);
    // Half a second before the wait ends, the remaining 500 ms is reported as 1 s: waits round up
    // to whole seconds.
    EXPECT_EQ(throttle.Wait("10.0.0.1", t + wait - 500ms), 1s) << "rounded up";
    EXPECT_EQ(throttle.Wait("10.0.0.2", t), std::nullopt) << "another address";
    // Waiting exactly the reported time is enough to end the wait.
    t += wait;
    EXPECT_EQ(throttle.Wait("10.0.0.1", t), std::nullopt);
    throttle.Failed("10.0.0.1", t);
  }
  // A success clears the failure count at once.
  throttle.Succeeded("10.0.0.1");
  EXPECT_EQ(throttle.Wait("10.0.0.1", t), std::nullopt);
}

TEST(LoginThrottle, AnHourOfQuietStartsAfresh) {
  LoginThrottle throttle;
  auto t = Clock::time_point{} + 24h;
  // Eight failures would normally mean a wait. After kForgetAfter the record is dropped, so the
  // next failure counts as the first one.
  for (int i = 0; i < 8; ++i) throttle.Failed("10.0.0.1", t);
  t += LoginThrottle::kForgetAfter;
  EXPECT_EQ(throttle.Wait("10.0.0.1", t), std::nullopt);
  throttle.Failed("10.0.0.1", t);
  EXPECT_EQ(throttle.Wait("10.0.0.1", t), std::nullopt) << "one failure, not nine";
}

TEST(LoginThrottle, RemembersABoundedNumberOfAddresses) {
  LoginThrottle throttle;
  auto t = Clock::time_point{} + 24h;
  for (int i = 0; i < LoginThrottle::kFreeFailures; ++i) throttle.Failed("attacker", t);
  // Five failures at t, then kMaxAddresses new addresses at t+1s. The last new address needs room,
  // so the one quiet longest, the first address from t, is pushed out and its wait is gone.
  for (size_t i = 0; i < LoginThrottle::kMaxAddresses; ++i) throttle.Failed("10.1." + std::to_string(i), t + 1s);
  // The longest-quiet address made room for the last.
  EXPECT_EQ(throttle.Wait("attacker", t), std::nullopt);
  // 10.1.1 already has one failure from the loop above, so four more make five and give the 1 s
  // wait. This shows its record survived.
  for (int i = 0; i < LoginThrottle::kFreeFailures - 1; ++i) throttle.Failed("10.1.1", t + 1s);
  EXPECT_EQ(throttle.Wait("10.1.1", t + 1s), 1s) << "the others are still counted";
}

}  // namespace
}  // namespace qzv::web
