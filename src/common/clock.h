// Time formats shared by the activity log, the device records, the
// connection status and the process's standard log.
#pragma once

#include <chrono>
#include <string>

namespace qzv {

using WallTime = std::chrono::system_clock::time_point;

// Local time of day, "HH:MM:SS" on a 24-hour clock.
std::string FormatTimeOfDay(WallTime t);

// RFC 3339 in the local zone ("Z" when its offset is zero). With
// `withFraction` the seconds carry as many fractional digits as needed (up to
// nine, none for whole seconds); without it they are truncated to whole seconds.
std::string FormatRfc3339(WallTime t, bool withFraction);

// Local "YYYY/MM/DD HH:MM:SS", the prefix of every standard-log line.
std::string FormatLogStamp(WallTime t);

}  // namespace qzv
