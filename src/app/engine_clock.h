// The engine's sense of time: the moment now, the calendar time and the
// pauses its own threads take. The service runs on the steady clock; unit tests hand in a clock they
// move forward themselves, so that a wait of seconds takes none.
#pragma once

#include <chrono>
#include <stop_token>

namespace qzv::app {

class EngineClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~EngineClock() = default;

  // The moment now; any thread may ask.
  virtual TimePoint Now() const = 0;
  // The box's calendar time, which NTP or a person may step either way; only
  // schedules read it.
  virtual std::chrono::system_clock::time_point WallNow() const = 0;
  // Blocks the calling thread until `duration` has passed or `stop` is raised;
  // true when the whole time passed.
  virtual bool SleepFor(std::stop_token stop, std::chrono::milliseconds duration) = 0;
};

// The steady clock and real pauses; one for the whole process.
EngineClock& SteadyEngineClock();

}  // namespace qzv::app
