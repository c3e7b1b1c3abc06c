#include "app/scheduler.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "config/schedule_format.h"

namespace qzv::app {
namespace {

using namespace std::chrono_literals;

// A time found due later than this was not met: the clock jumped forward or
// the box stood still. It is reported, not fired late.
constexpr auto kLate = 1min;
// Past the minute's start, so that the look never falls just before it.
constexpr auto kPastTheMinute = 50ms;

bool hasSchedule(const config::Config& settings) {
  return std::any_of(settings.Masters.begin(), settings.Masters.end(),
                     [](const config::Master& m) { return !m.Schedule.empty(); });
}

std::optional<Action> actionOf(const config::ScheduleEntry& entry) {
  if (entry.Action.empty()) return std::nullopt;
  return ParseAction(entry.Action);
}

}  // namespace

Scheduler::Scheduler(const config::Store& store, Hub& hub, Workers& workers, EngineClock& clock, Fire fire)
    : store_(store), hub_(hub), workers_(workers), clock_(clock), fire_(std::move(fire)) {}

void Scheduler::Refresh() {
  if (started_ || !hasSchedule(*store_.Current())) return;
  if (started_.exchange(true)) return;
  {
    std::lock_guard lock(mu_);
    checked_ = clock_.WallNow();
  }
  workers_.Start([this](std::stop_token stop) { run(stop); });
}

void Scheduler::run(std::stop_token stop) {
  for (;;) {
    Check();
    // Never longer than a minute, so that a stepped clock is seen within one.
    auto now = clock_.WallNow();
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::ceil<std::chrono::minutes>(now) - now + kPastTheMinute);
    if (!clock_.SleepFor(stop, std::min<std::chrono::milliseconds>(wait, 1min))) return;
  }
}

void Scheduler::Check() {
  std::lock_guard lock(mu_);
  WallTime now = clock_.WallNow();
  // Stepped back: the times between come due again, and firedOn_ keeps each
  // from firing a second time that day.
  if (now < checked_) {
    checked_ = now;
    return;
  }
  auto settings = store_.Current();
  std::vector<std::string> missed;
  for (const auto& master : settings->Masters) {
    if (!master.Enabled) continue;
    for (const auto& entry : master.Schedule) {
      auto due = NextFiring(entry, checked_);
      if (!due || *due > now) continue;
      std::string at = config::MinuteText(entry.Minute);
      if (now - *due > kLate) {
        missed.push_back(fmt::format("«{}» {}", master.Name, at));
        continue;
      }
      int64_t& firedOn = firedOn_[{master.ID, entry.Minute}];
      int64_t day = LocalTimeOf(*due).Day;
      if (firedOn == day) continue;
      firedOn = day;
      fire_(master, settings->MQTT.Login, actionOf(entry), "расписание " + at);
    }
  }
  checked_ = now;
  if (!missed.empty()) {
    hub_.Log(LogLevel::Warn, fmt::format("Расписание: не сработало вовремя (часы переведены вперёд или система "
                                         "стояла), пропущено — {}",
                                         fmt::join(missed, ", ")));
  }
}

}  // namespace qzv::app
