#include "support/manual_clock.h"

namespace qzv::testing {

ManualClock::TimePoint ManualClock::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

bool ManualClock::SleepFor(std::stop_token stop, std::chrono::milliseconds duration) {
  std::unique_lock lock(mu_);
  const TimePoint wakeAt = now_ + duration;
  ++sleepers_;
  changed_.notify_all();
  bool passed = changed_.wait(lock, stop, [&] { return now_ >= wakeAt; });
  --sleepers_;
  changed_.notify_all();
  return passed;
}

void ManualClock::Advance(std::chrono::milliseconds step) {
  std::lock_guard lock(mu_);
  now_ += step;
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

}  // namespace qzv::testing
