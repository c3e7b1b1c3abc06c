// A "restore" master on a slow SD card: its switching off remembers which
// loads were on and writes that to the settings file, whose fsync is made
// slow here by a preloaded stand-in (slow_fsync.cpp). The commands must not
// wait for that write. Beside it, in the same run and alternating with it,
// the same master's switching back on, which writes nothing; and, when
// QZV_REFERENCE_BINARY names one, the same on an earlier build.
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "support/proc_stats.h"
#include "support/report.h"
#include "support/rig.h"

namespace qzv::bench {
namespace {

using namespace std::chrono_literals;

constexpr int kFsyncDelayMs = 50;
constexpr int kRounds = 15;
constexpr auto kSettle = 100ms;
constexpr auto kCommandWait = 2s;
constexpr double kGoal = 1.3;  // switching off against switching on, first command p50

Json restoreMaster() {
  return Json::array({Json{{"id", "ms-restore"},
                           {"name", "restore"},
                           {"enabled", true},
                           {"mode", "restore"},
                           {"edge", "rising"},
                           {"debounceMs", 1},
                           {"stepMs", 0},
                           {"triggers", {"discrete_1"}},
                           {"loads", {"relay_1"}},
                           {"snapshot", Json::array()}}});
}

// The time the next command reaches the subscriber.
class CommandClock {
 public:
  void Arm() {
    std::lock_guard lock(mu_);
    arrived_.reset();
  }
  void Note() {
    {
      std::lock_guard lock(mu_);
      if (!arrived_) arrived_ = Clock::now();
    }
    cv_.notify_all();
  }
  std::optional<Clock::time_point> Wait() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kCommandWait, [&] { return arrived_.has_value(); });
    return arrived_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Clock::time_point> arrived_;
};

}  // namespace
}  // namespace qzv::bench

int main() {
  using namespace qzv::bench;
  return Run([] {
    PrintHeading("A restoring master on a slow disk: its commands do not wait for its snapshot's write");

    // Switching off, then on, `kRounds` times on `binary`: trigger → first command in ms.
    auto measure = [](const std::string& binary, std::vector<double>& off, std::vector<double>& on) {
      Rig rig(restoreMaster(), binary,
              {{"LD_PRELOAD", QZV_SLOW_FSYNC}, {"QZV_FSYNC_DELAY_MS", std::to_string(kFsyncDelayMs)}});
      rig.PublishBuilding({.relays = 1, .inputs = 1});
      rig.WaitDevices(2);
      rig.WaitConnected();
      CommandClock commands;
      rig.controller().Subscribe(std::string(kLogin) + "/v1/client/devices/#", 0,
                                 [&](const mqtt::const_message_ptr&) { commands.Note(); });
      auto report = [&](const char* id, const char* state) {
        rig.controller().Publish(StateTopic(kLogin, id, "State"), state, 0, false);
        std::this_thread::sleep_for(kSettle);
      };
      // The relay is then reported as the command set it.
      auto fire = [&](const char* relayAfter) {
        report("discrete_1", "False");
        commands.Arm();
        Clock::time_point start = Clock::now();
        rig.controller().Publish(StateTopic(kLogin, "discrete_1", "State"), "True", 0, false);
        std::optional<Clock::time_point> arrived = commands.Wait();
        if (!arrived) throw std::runtime_error("no command");
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * kFsyncDelayMs) + kSettle);
        report("relay_1", relayAfter);
        return MsBetween(start, *arrived);
      };
      report("relay_1", "True");
      for (int i = 0; i < kRounds; ++i) {
        off.push_back(fire("False"));  // remembers relay_1: the settings file is written
        on.push_back(fire("True"));    // brings it back: nothing is written
      }
    };

    std::vector<double> off, on;
    measure(qzv::testing::BuiltBinary("qzv-masterswitch"), off, on);
    double offP50 = Percentile(off, 50), onP50 = Percentile(on, 50);
    std::vector<std::vector<std::string>> rows = {
        {"this build", Ms(offP50), Ms(Percentile(off, 90)), Ms(onP50), Ms(Percentile(on, 90)),
         fmt::format("{:.2f}×", offP50 / onP50), fmt::format("≤ {}×", kGoal), Verdict(offP50 <= kGoal * onP50)}};
    if (const char* reference = std::getenv("QZV_REFERENCE_BINARY")) {
      std::vector<double> refOff, refOn;
      measure(reference, refOff, refOn);
      double refOffP50 = Percentile(refOff, 50), refOnP50 = Percentile(refOn, 50);
      rows.push_back({"reference binary", Ms(refOffP50), Ms(Percentile(refOff, 90)), Ms(refOnP50),
                      Ms(Percentile(refOn, 90)), fmt::format("{:.2f}×", refOffP50 / refOnP50), "", ""});
    }
    PrintTable({"service", "switching off (writes the snapshot) p50 ms", "p90 ms",
                "switching back on (writes nothing) p50 ms", "p90 ms", "off / on", "goal", ""},
               rows);
    PrintNote(fmt::format("Trigger → first command. Every fsync of the service took {} ms more (a preloaded "
                          "stand-in for a slow SD card); {} rounds of each, alternating. The reference binary "
                          "(QZV_REFERENCE_BINARY, when set) is an earlier build, which wrote the snapshot first.",
                          kFsyncDelayMs, kRounds));
    PrintNote(fmt::format("Load average at end: {}.", LoadAverage()));
  });
}
