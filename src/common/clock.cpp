/*
 * Formats wall-clock time in the local zone through localtime_r, splitting off the sub-second
 * nanoseconds first so each formatter shares one conversion.
 */
#include "common/clock.h"

#include <ctime>

#include <fmt/format.h>

namespace qzv {
namespace {

struct LocalTime {
  std::tm tm{};
  long nanos = 0;
};

LocalTime toLocal(WallTime t) {
  using namespace std::chrono;
  auto since = t.time_since_epoch();
  // floor keeps nanos non-negative before the epoch: -0.5 s becomes second -1 plus 500000000 ns.
  auto secs = floor<seconds>(since);
  LocalTime lt;
  lt.nanos = static_cast<long>(duration_cast<nanoseconds>(since - secs).count());
  std::time_t tt = static_cast<std::time_t>(secs.count());
  localtime_r(&tt, &lt.tm);
  return lt;
}

}  // namespace

std::string FormatTimeOfDay(WallTime t) {
  auto lt = toLocal(t);
  return fmt::format("{:02}:{:02}:{:02}", lt.tm.tm_hour, lt.tm.tm_min, lt.tm.tm_sec);
}

std::string FormatRfc3339(WallTime t, bool withFraction) {
  auto lt = toLocal(t);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", lt.tm.tm_year + 1900, lt.tm.tm_mon + 1,
                                lt.tm.tm_mday, lt.tm.tm_hour, lt.tm.tm_min, lt.tm.tm_sec);
  if (withFraction && lt.nanos != 0) {
    std::string frac = fmt::format("{:09}", lt.nanos);
    // Trailing zeros are trimmed, so 120000000 ns prints ".12"; nanos is nonzero here, so at least
    // one digit remains.
    frac.erase(frac.find_last_not_of('0') + 1);
    out += "." + frac;
  }
  // tm_gmtoff is seconds east of UTC: 10800 becomes "+03:00" and -19800 becomes "-05:30".
  long offset = lt.tm.tm_gmtoff;
  if (offset == 0) {
    return out + "Z";
  }
  char sign = offset < 0 ? '-' : '+';
  offset = offset < 0 ? -offset : offset;
  return out + fmt::format("{}{:02}:{:02}", sign, offset / 3600, offset % 3600 / 60);
}

std::string FormatLogStamp(WallTime t) {
  auto lt = toLocal(t);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", lt.tm.tm_year + 1900, lt.tm.tm_mon + 1, lt.tm.tm_mday,
                     lt.tm.tm_hour, lt.tm.tm_min, lt.tm.tm_sec);
}

}  // namespace qzv
