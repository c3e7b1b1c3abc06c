// The service's side of its supervision, on a thread of its own: checks its
// loops, pings systemd's watchdog while they answer, keeps the status line
// `systemctl status` shows up to date, and returns freed memory to the system.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "service/loop_watch.h"
#include "service/systemd_notifier.h"

namespace qzv::service {

class Heartbeat {
 public:
  // How often the loops are checked when systemd has no watchdog for the
  // service; the health answer still needs to know.
  static constexpr std::chrono::seconds kCheckPeriod{5};
  // How often the status text is compared with the one last sent.
  static constexpr std::chrono::seconds kStatusPeriod{1};

  // Starts checking `loops`: at half systemd's watchdog interval, pinging
  // after each check that every loop passed, or every kCheckPeriod without
  // a watchdog. While systemd listens, `statusText` is asked every
  // kStatusPeriod and sent whenever it changed. All three must outlive this.
  Heartbeat(LoopWatch& loops, const SystemdNotifier& systemd, std::function<std::string()> statusText);
  ~Heartbeat();
  Heartbeat(const Heartbeat&) = delete;
  Heartbeat& operator=(const Heartbeat&) = delete;

  // Ends the thread: no check, ping or status follows. Called again, does nothing.
  void Stop();

 private:
  void run(std::stop_token stop);
  bool sleepUntil(std::stop_token stop, std::chrono::steady_clock::time_point wake);

  LoopWatch& loops_;
  const SystemdNotifier& systemd_;
  const std::function<std::string()> statusText_;
  std::mutex mu_;
  std::condition_variable_any stoppableSleep_;  // never notified: a stop request cuts its wait short
  std::jthread thread_;  // last: starts once everything above exists
};

}  // namespace qzv::service
