// When a schedule fires next, in the time zones of the box: daylight-saving
// jumps both ways, midnight, weekdays.
#include <time.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/schedule_time.h"
#include "config/schedule_format.h"
#include "support/time_zone.h"

namespace qzv::testing {
namespace {

using namespace std::chrono_literals;

// "2026-03-29T01:00:00Z", with an optional fraction of a second after the seconds.
app::WallTime utc(const std::string& text) {
  // parts starts zeroed; strptime reads only up to the seconds, so the trailing "Z" and any
  // fraction are left for the next lines.
  tm parts{};
  strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &parts);
  // timegm reads the fields as UTC whatever TZ is set, so a given string names the same instant
  // under every ScopedTimeZone in the tests.
  app::WallTime t{std::chrono::seconds(timegm(&parts))};
  // Index 19 follows the seconds; for "2026-12-18T22:00:00.500Z" it is '.', substr(20, 3) is
  // "500", and 500 ms are added, so only millisecond precision is read.
  if (text.size() > 20 && text[19] == '.') t += std::chrono::milliseconds(std::stoi(text.substr(20, 3)));
  return t;
}

config::ScheduleEntry entry(const std::string& at, std::vector<int32_t> days = {}) {
  // value() throws if ParseMinute refuses the time, so a bad table entry fails the test; no days
  // means every day, as the "every day" case relies on.
  return {.Minute = config::ParseMinute(at).value(), .Days = std::move(days), .Action = ""};
}

TEST(ScheduleTime, NextFiringByTheLocalClock) {
  // why names the case in failure messages; after and want are UTC, while the entry's time and
  // days are read in zone.
  struct Case {
    const char* why;
    const char* zone;
    config::ScheduleEntry entry;
    const char* after;  // UTC
    const char* want;   // UTC
  } cases[] = {
      {"Berlin, spring: 02:30 is skipped and fires at 03:00 CEST", "Europe/Berlin", entry("02:30"),
       "2026-03-29T00:00:00Z", "2026-03-29T01:00:00Z"},
      {"Berlin, spring: 03:00 itself", "Europe/Berlin", entry("03:00"), "2026-03-29T00:00:00Z",
       "2026-03-29T01:00:00Z"},
      {"Berlin, spring: the day after is an ordinary day", "Europe/Berlin", entry("02:30"),
       "2026-03-29T01:00:00Z", "2026-03-30T00:30:00Z"},
      {"Berlin, autumn: 02:30 occurs twice, the first one fires", "Europe/Berlin", entry("02:30"),
       "2026-10-25T00:00:00Z", "2026-10-25T00:30:00Z"},
      {"Berlin, autumn: after the first 02:30 the second is not another firing", "Europe/Berlin",
       entry("02:30"), "2026-10-25T00:30:00Z", "2026-10-26T01:30:00Z"},
      {"New York, spring: 02:15 is skipped and fires at 03:00 EDT", "America/New_York", entry("02:15"),
       "2026-03-08T05:00:00Z", "2026-03-08T07:00:00Z"},
      {"New York, autumn: 01:30 fires at its first occurrence", "America/New_York", entry("01:30"),
       "2026-11-01T04:00:00Z", "2026-11-01T05:30:00Z"},
      {"New York, autumn: and not again at the second", "America/New_York", entry("01:30"),
       "2026-11-01T05:30:00Z", "2026-11-02T06:30:00Z"},
      {"midnight is the next day's", "Europe/Berlin", entry("00:00"), "2026-12-16T22:59:30Z",
       "2026-12-16T23:00:00Z"},
      {"a time just passed is tomorrow's", "Europe/Berlin", entry("23:59"), "2026-12-16T22:59:00Z",
       "2026-12-17T22:59:00Z"},
      {"weekdays: Friday 23:00 just passed, Monday is next", "Europe/Berlin", entry("23:00", {1, 2, 3, 4, 5}),
       "2026-12-18T22:00:00.500Z", "2026-12-21T22:00:00Z"},
      {"every day: Saturday follows Friday", "Europe/Berlin", entry("23:00"), "2026-12-18T22:01:00Z",
       "2026-12-19T22:00:00Z"},
      {"Sunday only, from a Monday", "Europe/Berlin", entry("07:00", {7}), "2026-12-14T12:00:00Z",
       "2026-12-20T06:00:00Z"},
      {"Santiago: midnight is skipped when the clock jumps at midnight, 01:00 fires it", "America/Santiago",
       entry("00:00"), "2026-09-05T12:00:00Z", "2026-09-06T04:00:00Z"},
      {"Berlin, autumn, Sundays only: the first 02:30 of that Sunday", "Europe/Berlin", entry("02:30", {7}),
       "2026-10-24T12:00:00Z", "2026-10-25T00:30:00Z"},
      {"a clock stepped back: the same time comes again", "UTC", entry("12:00"), "2026-12-14T11:59:00Z",
       "2026-12-14T12:00:00Z"},
  };
  for (const auto& c : cases) {
    // The zone object lives for one iteration, so each NextFiring call sees only that case's zone.
    ScopedTimeZone zone(c.zone);
    auto next = app::NextFiring(c.entry, utc(c.after));
    ASSERT_TRUE(next) << c.why;
    // On failure the gap is printed in whole minutes, e.g. "60 min off" for an answer an hour
    // late.
    EXPECT_EQ(*next, utc(c.want)) << c.why << ": " << (*next - utc(c.want)) / 1min << " min off";
  }
}

TEST(ScheduleTime, TheEarliestEntryOfASchedule) {
  ScopedTimeZone zone("Europe/Berlin");
  // Weekdays at 23:00 and weekends at 08:00; Days numbers Monday as 1 through Sunday as 7.
  std::vector<config::ScheduleEntry> schedule{entry("23:00", {1, 2, 3, 4, 5}), entry("08:00", {6, 7})};
  auto next = app::NextFiring(schedule, utc("2026-12-18T22:30:00Z"));  // Friday 23:30
  ASSERT_TRUE(next);
  // Friday 23:30 in Berlin in winter (UTC+1) is past Friday's 23:00, so the earliest of both
  // entries is Saturday 08:00 local, 07:00 UTC.
  EXPECT_EQ(*next, utc("2026-12-19T07:00:00Z"));
  // LocalTimeOf splits an instant into local weekday and minute; 6 is Saturday in the same
  // numbering as Days.
  app::LocalTime local = app::LocalTimeOf(*next);
  EXPECT_EQ(local.Weekday, 6);
  EXPECT_EQ(config::MinuteText(local.Minute), "08:00");
  // An empty schedule has no next firing, so the result is an empty optional.
  EXPECT_FALSE(app::NextFiring(std::vector<config::ScheduleEntry>{}, utc("2026-12-18T22:30:00Z")));
}

}  // namespace
}  // namespace qzv::testing
