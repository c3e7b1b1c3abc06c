/*
 * Runs supervision on its own jthread. Each check period it checks the loops, pings the watchdog
 * when every loop answered and a watchdog exists, and trims the heap. Between checks, while
 * systemd listens, it sends the status line whenever its text changed. The thread sleeps on a
 * condition variable that only a stop request or the wake time ends.
 */
#include "service/heartbeat.h"

#include <malloc.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace qzv::service {

Heartbeat::Heartbeat(LoopWatch& loops, const SystemdNotifier& systemd, std::function<std::string()> statusText)
    : loops_(loops),
      systemd_(systemd),
      statusText_(std::move(statusText)),
      thread_([this](std::stop_token stop) { run(stop); }) {}

Heartbeat::~Heartbeat() { Stop(); }

void Heartbeat::Stop() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void Heartbeat::run(std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  const std::optional<std::chrono::microseconds> watchdog = systemd_.WatchdogInterval();
  // Half the interval leaves room for one late check: with a 20 s watchdog, checks come every 10
  // s.
  const Clock::duration checkPeriod = watchdog ? Clock::duration(*watchdog / 2) : Clock::duration(kCheckPeriod);
  // Due at once, so the first check runs as soon as the thread starts.
  Clock::time_point nextCheck = Clock::now();
  std::optional<std::string> shown;
  while (true) {
    Clock::time_point now = Clock::now();
    if (now >= nextCheck) {
      if (loops_.Check(now) && watchdog) systemd_.WatchdogPing();
      // Freed memory goes back to the system, so that what the service
      // holds after years is what it uses.
      malloc_trim(0);
      nextCheck = now + checkPeriod;
    }
    Clock::time_point wake = nextCheck;
    if (systemd_.Listening()) {
      std::string text = statusText_();
      // `shown` starts as nullopt, so the first text is always sent, even an empty one.
      if (text != shown) systemd_.Status(text);
      shown = std::move(text);
      // With a 10 s check period this wakes every second, only to compare the status text.
      wake = std::min(wake, now + kStatusPeriod);
    }
    if (!sleepUntil(stop, wake)) return;
  }
}

bool Heartbeat::sleepUntil(std::stop_token stop, std::chrono::steady_clock::time_point wake) {
  std::unique_lock lock(mu_);
  // The predicate never holds, so the wait ends only at `wake` or on a stop request.
  stoppableSleep_.wait_until(lock, stop, wake, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace qzv::service
