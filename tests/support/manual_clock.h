// An engine clock that stands still until the test moves it: threads that
// sleep on it wake when Advance passes their time or their stop is raised, so
// a test of pauses and windows of seconds waits for none of them.
#pragma once

#include <condition_variable>
#include <mutex>
#include <set>

#include "app/engine_clock.h"

namespace qzv::testing {

class ManualClock final : public app::EngineClock {
 public:
  TimePoint Now() const override;
  // Moves on with Now, from a fixed Monday unless the test sets it.
  std::chrono::system_clock::time_point WallNow() const override;
  bool SleepFor(std::stop_token stop, std::chrono::milliseconds duration) override;

  // Moves the time on and wakes the sleepers whose time has come.
  void Advance(std::chrono::milliseconds step);
  // Sets the calendar time alone, as NTP stepping the clock does; sleepers stay asleep.
  void SetWall(std::chrono::system_clock::time_point wall);
  // Threads sleeping on the clock now.
  int Sleepers() const;
  // Waits until exactly `count` threads sleep on the clock; false when that
  // does not happen within 10 s of real time (a hung engine).
  bool WaitForSleepers(int count);
  // Waits until exactly `count` threads sleep with their time still ahead, so
  // that those the last Advance woke have done their work and slept again or
  // left; false after 10 s of real time.
  bool WaitUntilAsleep(int count);

 private:
  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  // Far from the clock's minimum, which the engine takes for "never".
  TimePoint now_ = TimePoint{} + std::chrono::hours(1);
  int sleepers_ = 0;
  std::multiset<TimePoint> wakeTimes_;  // of the sleepers
  // 2026-12-14 (a Monday) 12:00 UTC.
  std::chrono::system_clock::time_point wall_{std::chrono::seconds(1797249600)};
};

}  // namespace qzv::testing
