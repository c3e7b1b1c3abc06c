// A master's schedule as the settings file, requests and views write it:
// [{"at": "HH:MM", "days": [1..7], "action": "on" | "off" | ""}].
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "config/config.h"

namespace qzv::config {

// "HH:MM" of a minute of the day (0–1439).
std::string MinuteText(int32_t minute);
// The minute of the day written exactly as "HH:MM" from 00:00 to 23:59, or nullopt.
std::optional<int32_t> ParseMinute(std::string_view text);

Json scheduleToJson(const std::vector<ScheduleEntry>& schedule);
// Reads the member "schedule" (`value`, nullptr when absent) strictly: a bad
// time, day or action is an error naming the entry, as "<path>schedule[1].at".
Result<std::vector<ScheduleEntry>> scheduleFromJson(const Json* value, const std::string& path);

}  // namespace qzv::config
