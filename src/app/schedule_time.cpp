#include "app/schedule_time.h"

#include <time.h>

#include <algorithm>

namespace qzv::app {
namespace {

using std::chrono::days;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::sys_seconds;

constexpr int64_t kDay = 86400;

// Seconds east of UTC in effect at `t` (seconds since the epoch).
int64_t offsetAt(int64_t t) {
  time_t at = static_cast<time_t>(t);
  tm local{};
  localtime_r(&at, &local);
  return local.tm_gmtoff;
}

// The moment at which the wall clock reads `local` (seconds since the epoch as
// if the zone were UTC): the first of two, or the jump that skipped it.
int64_t momentOf(int64_t local) {
  // No zone changes its offset twice within two days, so the offsets a day
  // either side are the only candidates.
  int64_t before = offsetAt(local - kDay);
  int64_t after = offsetAt(local + kDay);
  std::optional<int64_t> first;
  for (int64_t offset : {before, after}) {
    int64_t t = local - offset;
    if (offsetAt(t) == offset && (!first || t < *first)) first = t;
  }
  if (first) return *first;
  // Skipped: the jump lies between reading it under the later offset and
  // under the earlier one.
  int64_t lo = local - after;
  int64_t hi = local - before;
  while (hi - lo > 1) {
    int64_t mid = lo + (hi - lo) / 2;
    (offsetAt(mid) == before ? lo : hi) = mid;
  }
  return hi;
}

}  // namespace

LocalTime LocalTimeOf(WallTime t) {
  int64_t at = std::chrono::floor<seconds>(t).time_since_epoch().count();
  sys_seconds local{seconds(at + offsetAt(at))};
  sys_days day = std::chrono::floor<days>(local);
  return {.Day = day.time_since_epoch().count(),
          .Weekday = static_cast<int32_t>(std::chrono::weekday(day).iso_encoding()),
          .Minute = static_cast<int32_t>((local - day) / std::chrono::minutes(1))};
}

std::optional<WallTime> NextFiring(const config::ScheduleEntry& entry, WallTime after) {
  int64_t today = LocalTimeOf(after).Day;
  // From the day before: a jump back at midnight can show a moment under the previous date.
  for (int64_t day = today - 1; day <= today + 8; ++day) {
    auto weekday = static_cast<int32_t>(std::chrono::weekday(sys_days(days(day))).iso_encoding());
    if (!entry.Days.empty() && std::find(entry.Days.begin(), entry.Days.end(), weekday) == entry.Days.end()) {
      continue;
    }
    WallTime moment{seconds(momentOf(day * kDay + int64_t{entry.Minute} * 60))};
    if (moment > after) return moment;
  }
  return std::nullopt;
}

std::optional<WallTime> NextFiring(const std::vector<config::ScheduleEntry>& schedule, WallTime after) {
  std::optional<WallTime> next;
  for (const auto& entry : schedule) {
    auto moment = NextFiring(entry, after);
    if (moment && (!next || *moment < *next)) next = moment;
  }
  return next;
}

}  // namespace qzv::app
