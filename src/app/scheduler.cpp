#include "app/scheduler.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "config/files.h"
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

// "«Name» HH:MM", as the log names an entry.
std::string label(const config::Master& master, const config::ScheduleEntry& entry) {
  return fmt::format("«{}» {}", master.Name, config::MinuteText(entry.Minute));
}

// The moment a clean stop left in `path`, or nullopt.
std::optional<WallTime> readStopFile(const std::string& path) {
  auto text = config::readIfExists(path);
  if (!text || !*text) return std::nullopt;
  int64_t seconds = 0;
  const std::string& digits = **text;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  if (error != std::errc() || end == digits.data()) return std::nullopt;
  return WallTime(std::chrono::seconds(seconds));
}

std::optional<Action> actionOf(const config::ScheduleEntry& entry) {
  if (entry.Action.empty()) return std::nullopt;
  return ParseAction(entry.Action);
}

}  // namespace

Scheduler::Scheduler(const config::Store& store, Hub& hub, Workers& workers, EngineClock& clock, Fire fire,
                     std::function<void()> passed)
    : store_(store),
      hub_(hub),
      workers_(workers),
      clock_(clock),
      fire_(std::move(fire)),
      passed_(std::move(passed)),
      stopFile_(store.Path() + ".stopped") {}

Scheduler::~Scheduler() {
  if (!started_) return;
  auto seconds = std::chrono::floor<std::chrono::seconds>(clock_.WallNow()).time_since_epoch().count();
  // Nothing to tell anyone at this point: a start that finds no file says nothing.
  (void)config::writeFileAtomically(stopFile_, std::to_string(seconds) + "\n");
}

void Scheduler::Start() {
  std::optional<WallTime> stopped = readStopFile(stopFile_);
  std::error_code ignored;
  std::filesystem::remove(stopFile_, ignored);  // a stop that is not clean must not reuse it
  if (stopped) {
    std::vector<std::string> missed;
    forEachDue(*store_.Current(), *stopped, clock_.WallNow(),
               [&](const config::Master& master, const config::ScheduleEntry& entry, WallTime) {
                 missed.push_back(label(master, entry));
               });
    if (!missed.empty()) {
      hub_.Log(LogLevel::Warn, fmt::format("Расписание: пока служба была остановлена, пропущено — {}",
                                           fmt::join(missed, ", ")));
    }
  }
  Refresh();
}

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

template <typename Due>
void Scheduler::forEachDue(const config::Config& settings, WallTime from, WallTime to, Due due) {
  for (const auto& master : settings.Masters) {
    if (!master.Enabled) continue;
    for (const auto& entry : master.Schedule) {
      if (auto moment = NextFiring(entry, from); moment && *moment <= to) due(master, entry, *moment);
    }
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
  bool anyDue = false;
  forEachDue(*settings, checked_, now,
             [&](const config::Master& master, const config::ScheduleEntry& entry, WallTime moment) {
               anyDue = true;
               if (now - moment > kLate) return missed.push_back(label(master, entry));
               int64_t& firedOn = firedOn_[{master.ID, entry.Minute}];
               int64_t day = LocalTimeOf(moment).Day;
               if (firedOn == day) return;
               firedOn = day;
               fire_(master, settings->MQTT.Login, actionOf(entry), "расписание " + config::MinuteText(entry.Minute));
             });
  checked_ = now;
  if (!missed.empty()) {
    hub_.Log(LogLevel::Warn, fmt::format("Расписание: не сработало вовремя (часы переведены вперёд или система "
                                         "стояла), пропущено — {}",
                                         fmt::join(missed, ", ")));
  }
  if (anyDue) passed_();
}

}  // namespace qzv::app
