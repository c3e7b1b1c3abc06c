// Fires masters at the times of their schedules, by the box's wall clock.
// One thread looks at the clock at the start of every minute, and only once
// some master has a schedule, so that a service without one runs as before.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/action.h"
#include "app/engine_clock.h"
#include "app/hub.h"
#include "app/schedule_time.h"
#include "app/workers.h"
#include "config/store.h"

namespace qzv::app {

class Scheduler {
 public:
  // Fires an enabled master at a scheduled time: by its mode (nullopt) or with
  // the action; the source reads "расписание HH:MM".
  using Fire = std::function<void(const config::Master& master, const std::string& login,
                                  std::optional<Action> action, std::string source)>;

  // `passed` is called after a look at the clock in which a time came due,
  // fired or not: the masters' next firings have moved on.
  Scheduler(const config::Store& store, Hub& hub, Workers& workers, EngineClock& clock, Fire fire,
            std::function<void()> passed);
  // Once it has run, leaves the moment it stopped beside the settings file,
  // so that the next start can say which times passed meanwhile.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // At the service's start: says once which times passed while it was
  // stopped, when its last stop left that moment, then Refresh.
  void Start();
  // Starts the thread when a master has a schedule and it is not running yet;
  // call after every change of the masters.
  void Refresh();

  // Fires what came due since the last look and says what was missed. What the
  // thread does each minute; any thread, one at a time.
  void Check();

 private:
  void run(std::stop_token stop);
  // Calls `due(master, entry, moment)` for each entry of an enabled master that
  // comes due after `from` and by `to`, with its first moment there.
  template <typename Due>
  static void forEachDue(const config::Config& settings, WallTime from, WallTime to, Due due);

  const config::Store& store_;
  Hub& hub_;
  Workers& workers_;
  EngineClock& clock_;
  const Fire fire_;
  const std::function<void()> passed_;
  const std::string stopFile_;  // "<settings file>.stopped"
  std::atomic<bool> started_ = false;

  std::mutex mu_;      // one Check at a time; guards the two below
  WallTime checked_;  // times up to this moment are handled
  // The local day each master last fired at each minute of the day: a clock
  // stepped back must not fire the same time twice in one day.
  std::map<std::pair<std::string, int32_t>, int64_t> firedOn_;
};

}  // namespace qzv::app
