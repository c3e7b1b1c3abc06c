// An engine clock that stands still until the test moves it: threads that
// sleep on it wake when Advance passes their time or their stop is raised, so
// a test of pauses and windows of seconds waits for none of them.
#pragma once

#include <condition_variable>
#include <mutex>

#include "app/engine_clock.h"

namespace qzv::testing {

class ManualClock final : public app::EngineClock {
 public:
  TimePoint Now() const override;
  bool SleepFor(std::stop_token stop, std::chrono::milliseconds duration) override;

  // Moves the time on and wakes the sleepers whose time has come.
  void Advance(std::chrono::milliseconds step);
  // Threads sleeping on the clock now.
  int Sleepers() const;
  // Waits until exactly `count` threads sleep on the clock; false when that
  // does not happen within 10 s of real time (a hung engine).
  bool WaitForSleepers(int count);

 private:
  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  // Far from the clock's minimum, which the engine takes for "never".
  TimePoint now_ = TimePoint{} + std::chrono::hours(1);
  int sleepers_ = 0;
};

}  // namespace qzv::testing
