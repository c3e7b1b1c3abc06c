/*
 * Checks that Backoff doubles from 1 s, caps at 30 s where 16 s would double to 32 s, and starts
 * over after reset.
 */
#include "mqttc/backoff.h"

#include <gtest/gtest.h>

namespace qzv::mqttc {
namespace {

using namespace std::chrono_literals;

TEST(BackoffTest, DoublesUpToTheLongestAndStartsOverAfterReset) {
  Backoff backoff(1s, 30s);
  for (auto expected : {1s, 2s, 4s, 8s, 16s, 30s, 30s}) EXPECT_EQ(backoff.next(), expected);
  backoff.reset();
  EXPECT_EQ(backoff.next(), 1s);
  EXPECT_EQ(backoff.next(), 2s);
}

}  // namespace
}  // namespace qzv::mqttc
