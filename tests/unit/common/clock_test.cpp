/*
 * Tests the time formatters of common/clock on one fixed UTC instant under several POSIX TZ
 * strings. InZone sets TZ for the length of a test and puts the previous value back, so the
 * formatters' local-zone results depend only on the zone given. The cases cover a positive offset,
 * UTC with fractional seconds, and a negative half-hour offset.
 */
#include "common/clock.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace qzv {
namespace {

using namespace std::chrono;

// Runs the body with TZ set, restoring the previous zone afterwards.
class InZone {
 public:
  // Records whether TZ existed at all, so the destructor can unset it rather than set it to an
  // empty string; tzset makes the C library read TZ again before anything is formatted.
  explicit InZone(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~InZone() {
    had_ ? setenv("TZ", old_.c_str(), 1) : unsetenv("TZ");
    tzset();
  }

 private:
  bool had_;
  std::string old_;
};

const WallTime kMoment = sys_days{2026y / 8 / 29} + 10h + 48min + 26s;

TEST(Clock, FormatsInTheLocalZone) {
  // POSIX offsets are inverted: "MSK-3" is three hours ahead of UTC, so 10:48:26 UTC is shown as
  // 13:48:26 with "+03:00".
  InZone zone("MSK-3");
  EXPECT_EQ(FormatTimeOfDay(kMoment), "13:48:26");
  EXPECT_EQ(FormatLogStamp(kMoment), "2026/08/29 13:48:26");
  EXPECT_EQ(FormatRfc3339(kMoment, false), "2026-08-29T13:48:26+03:00");
}

TEST(Clock, Rfc3339UsesZForUtcAndOnlyTheFractionalDigitsNeeded) {
  InZone zone("UTC0");
  EXPECT_EQ(FormatRfc3339(kMoment, true), "2026-08-29T10:48:26Z");
  // Trailing zeros of the fraction are dropped: 120 ms gives ".12", while 1 ns needs all nine
  // digits; with false the fraction is left out entirely.
  EXPECT_EQ(FormatRfc3339(kMoment + 120ms, true), "2026-08-29T10:48:26.12Z");
  EXPECT_EQ(FormatRfc3339(kMoment + 1ns, true), "2026-08-29T10:48:26.000000001Z");
  EXPECT_EQ(FormatRfc3339(kMoment + 120ms, false), "2026-08-29T10:48:26Z");
}

TEST(Clock, NegativeOffsetsKeepTheirSign) {
  // "NST3:30" is three and a half hours behind UTC, so 10:48:26 becomes 07:18:26, and the offset
  // keeps its minus sign and its minutes.
  InZone zone("NST3:30");
  EXPECT_EQ(FormatRfc3339(kMoment, false), "2026-08-29T07:18:26-03:30");
}

}  // namespace
}  // namespace qzv
