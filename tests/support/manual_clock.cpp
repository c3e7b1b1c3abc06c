/*
 * Provides a clock that moves only when Advance is called. Sleepers wait on one condition variable
 * until the manual time reaches their wake time or their stop token fires. Tests watch the sleeper
 * count and the wake times to know that threads are parked before advancing.
 */
#include "support/manual_clock.h"

namespace qzv::testing {

ManualClock::TimePoint ManualClock::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

std::chrono::system_clock::time_point ManualClock::WallNow() const {
  std::lock_guard lock(mu_);
  return wall_;
}

void ManualClock::SetWall(std::chrono::system_clock::time_point wall) {
  std::lock_guard lock(mu_);
  wall_ = wall;
}

bool ManualClock::SleepFor(std::stop_token stop, std::chrono::milliseconds duration) {
  std::unique_lock lock(mu_);
  const TimePoint wakeAt = now_ + duration;
  ++sleepers_;
  // The iterator is kept so that only this sleeper's entry is erased, even when two sleepers share
  // a wake time.
  auto wake = wakeTimes_.insert(wakeAt);
  changed_.notify_all();
  // Returns false when a stop is requested before the wake time is reached.
  bool passed = changed_.wait(lock, stop, [&] { return now_ >= wakeAt; });
  --sleepers_;
  wakeTimes_.erase(wake);
  changed_.notify_all();
  return passed;
}

void ManualClock::Advance(std::chrono::milliseconds step) {
  std::lock_guard lock(mu_);
  now_ += step;
  wall_ += step;
  changed_.notify_all();
}

int ManualClock::Sleepers() const {
  std::lock_guard lock(mu_);
  return sleepers_;
}

bool ManualClock::WaitForSleepers(int count) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return sleepers_ == count; });
}

bool ManualClock::WaitUntilAsleep(int count) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
    // Counts only wake times strictly after now_, so a sleeper whose time has come but which has
    // not yet returned is not taken as asleep.
    auto ahead = std::distance(wakeTimes_.upper_bound(now_), wakeTimes_.end());
    return sleepers_ == count && ahead == count;
  });
}

}  // namespace qzv::testing
