// When a master's schedule fires next, by the box's local clock: its time zone
// as the system sets it (TZ included), with daylight-saving jumps decided
// here and nowhere else. Pure functions of the schedule and a moment.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "config/config.h"

namespace qzv::app {

using WallTime = std::chrono::system_clock::time_point;

// The first moment after `after` at which `entry` fires: its time of day on
// one of its days. A time a jump forward skips fires at the jump, the first
// minute after it; a time that occurs twice fires at its first occurrence.
// Nullopt only for an entry without a valid day.
std::optional<WallTime> NextFiring(const config::ScheduleEntry& entry, WallTime after);

// The first moment after `after` at which any entry of `schedule` fires.
std::optional<WallTime> NextFiring(const std::vector<config::ScheduleEntry>& schedule, WallTime after);

// A moment as the box's wall clock shows it.
struct LocalTime {
  int64_t Day = 0;      // the calendar day, counted from 1970-01-01
  int32_t Weekday = 0;  // ISO: 1 is Monday
  int32_t Minute = 0;   // of the day
};
LocalTime LocalTimeOf(WallTime t);

}  // namespace qzv::app
