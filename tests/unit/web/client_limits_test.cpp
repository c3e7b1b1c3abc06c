/*
 * Tests ClientLimits and LogThrottle. ClientLimits admits connections against a per-address cap
 * and a total cap. LogThrottle lets each address be logged at most once a minute and keeps a
 * bounded number of addresses.
 */
#include "web/client_limits.h"

#include <string>

#include <gtest/gtest.h>

namespace qzv::web {
namespace {

using Admission = ClientLimits::Admission;
using namespace std::chrono_literals;

TEST(ClientLimits, EachAddressGetsItsShareAndAReleasedPlaceIsFreeAgain) {
  // Allows at most 2 open places per address and 3 in total.
  ClientLimits limits(2, 3);
  struct Step {
    const char* address;
    Admission expected;
  } steps[] = {
      {"10.0.0.1", Admission::Admitted},        {"10.0.0.1", Admission::Admitted},
      {"10.0.0.1", Admission::OverClientLimit}, {"10.0.0.2", Admission::Admitted},
      {"10.0.0.3", Admission::OverTotalLimit},  {"10.0.0.2", Admission::OverTotalLimit},
  };
  // Trace: two .1 requests fill .1's share of 2, so the third .1 is refused per client. Then .2
  // brings the total to 3, so .3 and a second .2 hit the total cap, even though .2 still has room
  // of its own.
  for (const auto& s : steps) EXPECT_EQ(limits.Admit(s.address), s.expected) << s.address;
  // Refused attempts do not count as open places.
  EXPECT_EQ(limits.Open(), 3);

  // Releasing one of .1's places frees a total slot, and .3 takes it.
  limits.Release("10.0.0.1");
  EXPECT_EQ(limits.Admit("10.0.0.3"), Admission::Admitted);
  limits.Release("10.0.0.9");  // never admitted: changes nothing
  EXPECT_EQ(limits.Open(), 3);
  // The total is back at its cap of 3, so .1 is refused by the total even though it now holds only
  // one place.
  EXPECT_EQ(limits.Admit("10.0.0.1"), Admission::OverTotalLimit);
}

TEST(LogThrottle, NamesAnAddressAtMostOnceAMinute) {
  LogThrottle throttle;
  // Uses a fixed time point, so the test never reads the real clock.
  auto t0 = LogThrottle::Clock::time_point{} + 1h;
  EXPECT_TRUE(throttle.Allow("10.0.0.1", t0));
  EXPECT_FALSE(throttle.Allow("10.0.0.1", t0 + 59s));
  EXPECT_TRUE(throttle.Allow("10.0.0.2", t0 + 59s));
  // A new line is allowed exactly 60 s after the last allowed one. The attempt at 61 s is then
  // only 1 s after that, so it is refused.
  EXPECT_TRUE(throttle.Allow("10.0.0.1", t0 + 60s));
  EXPECT_FALSE(throttle.Allow("10.0.0.1", t0 + 61s));
}

TEST(LogThrottle, ManyAddressesWithinAMinuteStayBounded) {
  LogThrottle throttle;
  auto t0 = LogThrottle::Clock::time_point{} + 1h;
  for (size_t i = 0; i < LogThrottle::kMaxAddresses; ++i) {
    ASSERT_TRUE(throttle.Allow("a" + std::to_string(i), t0));
  }
  // The table is full of entries made at t0, none of them a minute old yet, so a new address is
  // refused instead of pushing one out.
  EXPECT_FALSE(throttle.Allow("one too many", t0 + 30s));
  // Once the minute has passed, old entries make room.
  EXPECT_TRUE(throttle.Allow("one too many", t0 + 61s));
}

}  // namespace
}  // namespace qzv::web
