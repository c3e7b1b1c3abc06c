// Footprint: the service's resident memory and threads idle (connected, no
// devices), holding a 10,000-device building, with 50 event streams open, and
// the peak while a 50,000-device description is taken in.
#include <memory>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "support/event_stream.h"
#include "support/proc_stats.h"
#include "support/report.h"
#include "support/rig.h"

namespace qzv::bench {
namespace {

using namespace std::chrono_literals;

// The building held for the loaded state, and still held while the streams are open, so that the
// two rows differ only by the streams.
constexpr int kDevices = 10'000;
constexpr int kStreams = 50;
constexpr int kLargeDevices = 50'000;
// The idle goals are kept in KiB to compare directly with ReadProcStats: 8 MiB is 8192 KiB of
// VmRSS and 5 MiB is 5120 KiB of Pss.
constexpr long kIdleGoalKiB = 8 * 1024;
constexpr long kIdlePssGoalKiB = 5 * 1024;
// Checked as hwmKiB <= 2 × rssKiB after the large building; for example, a 60 MiB peak with 32 MiB
// resident passes.
constexpr long kPeakFactorGoal = 2;

// Converts KiB to MiB with one decimal, e.g. 12800 KiB gives "12.5".
std::string mib(long kib) { return fmt::format("{:.1f}", static_cast<double>(kib) / 1024); }

// Joins ThreadsByWait's counts as "count × wait" pairs separated by commas, in the order that call
// yields them.
std::string waits(pid_t pid) {
  std::vector<std::string> parts;
  for (const auto& [wait, count] : ThreadsByWait(pid)) parts.push_back(fmt::format("{} × {}", count, wait));
  return fmt::format("{}", fmt::join(parts, ", "));
}

}  // namespace
}  // namespace qzv::bench

int main() {
  using namespace qzv::bench;
  return Run([] {
    PrintHeading("Footprint: resident memory and threads");

    Rig rig;
    rig.WaitConnected();
    // Past the check, 5 s after connecting, for a description, whose thread then ends.
    std::this_thread::sleep_for(3s);
    // Read before any building is published, so this row has no devices.
    ProcStats idle = ReadProcStats(rig.servicePid());
    std::string idleWaits = waits(rig.servicePid());

    rig.PublishBuilding({.relays = kDevices});
    rig.WaitDevices(kDevices);
    // Half a second after the devices are counted, before memory is read.
    std::this_thread::sleep_for(500ms);
    ProcStats loaded = ReadProcStats(rig.servicePid());

    std::vector<std::unique_ptr<EventStream>> streams;
    // The streams stay open as long as the vector holds them.
    for (int i = 0; i < kStreams; ++i) streams.push_back(std::make_unique<EventStream>(rig.webPort()));
    std::this_thread::sleep_for(500ms);
    ProcStats streaming = ReadProcStats(rig.servicePid());
    std::string streamingWaits = waits(rig.servicePid());

    // Destroying the streams closes them before the large building, so the last row has no streams
    // open.
    streams.clear();
    // The peak so far is below what the larger building needs, so VmHWM
    // afterwards is the peak of taking it in.
    rig.PublishBuilding({.relays = kLargeDevices});
    rig.WaitDevices(kLargeDevices);
    std::this_thread::sleep_for(500ms);
    ProcStats large = ReadProcStats(rig.servicePid());

    // The threads added by all 50 streams together, not per stream; the goal is zero added.
    const int perStream = streaming.threads - loaded.threads;
    // One table row: VmRSS, its private part, Pss and VmHWM in MiB, the thread count, then the
    // goal and verdict, which stay empty for the row without a goal.
    auto row = [](std::string state, const ProcStats& s, std::string goal, std::string verdict) {
      return std::vector<std::string>{std::move(state), mib(s.rssKiB), mib(s.privateKiB), mib(s.pssKiB),
                                      mib(s.hwmKiB), std::to_string(s.threads), std::move(goal), std::move(verdict)};
    };
    // The idle verdict needs both VmRSS and Pss within their goals.
    PrintTable({"state", "VmRSS MiB", "of it private MiB", "Pss MiB", "VmHWM MiB", "threads", "goal", ""},
               {row("idle: connected, no devices", idle, "VmRSS ≤ 8 MiB, Pss ≤ 5 MiB",
                    Verdict(idle.rssKiB <= kIdleGoalKiB && idle.pssKiB <= kIdlePssGoalKiB)),
                row(fmt::format("{} devices", kDevices), loaded, "", ""),
                row(fmt::format("{} devices, {} event streams", kDevices, kStreams), streaming,
                    "no thread per stream (+0)", Verdict(perStream == 0)),
                row(fmt::format("{} devices, streams closed", kLargeDevices), large,
                    fmt::format("VmHWM ≤ {}× VmRSS (now {:.2f}×)", kPeakFactorGoal,
                                static_cast<double>(large.hwmKiB) / static_cast<double>(large.rssKiB)),
                    Verdict(large.hwmKiB <= kPeakFactorGoal * large.rssKiB))});
    PrintTable({"state", "threads by kernel wait channel"},
               {{"idle", idleWaits}, {fmt::format("{} event streams", kStreams), streamingWaits}});
    // The measured thread count goes into the note's text, so the note states the figure found.
    PrintNote(fmt::format(
        "The {} streams added {} threads: the web server holds connections as state on its one connection thread. "
        "The idle ones: main (waits for SIGINT/SIGTERM, the do_sigtimedwait), the web server's connection thread "
        "(epoll) and its six handler threads, Paho's receiving (poll) and sending threads, the connection's message "
        "delivery thread and its connection thread (waiting for a loss); a firing with a step time adds one while it "
        "runs.",
        kStreams, perStream));
    PrintNote(
        "VmRSS counts the shared libraries' pages the service has touched (libcrypto, libstdc++, libc "
        "and the rest, shared with every other process that maps them); the private part is the service's own.");
    PrintNote(fmt::format("Load average at end: {}.", LoadAverage()));
  });
}
