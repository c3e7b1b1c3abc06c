/*
 * Supplies the process-wide clock: the steady time, the calendar time, and sleeps that a stop
 * token can cut short.
 */
#include "app/engine_clock.h"

#include <condition_variable>
#include <mutex>

namespace qzv::app {
namespace {

class SteadyClock final : public EngineClock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point WallNow() const override { return std::chrono::system_clock::now(); }

  bool SleepFor(std::stop_token stop, std::chrono::milliseconds duration) override {
    std::mutex mu;
    std::condition_variable_any wake;
    std::unique_lock lock(mu);
    // The predicate is always false, so spurious wakeups do not end the wait; only the timeout or
    // a stop request does.
    wake.wait_for(lock, stop, duration, [] { return false; });
    // A stop raised at the moment the time runs out still counts as cut short.
    return !stop.stop_requested();
  }
};

}  // namespace

EngineClock& SteadyEngineClock() {
  // A function-local static is created once, even when first called from several threads.
  static SteadyClock clock;
  return clock;
}

}  // namespace qzv::app
