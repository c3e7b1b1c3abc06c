// Fan-out: 50 open event streams and 200 state changes a second, each one
// `device` event → the delay from publication to arrival at every stream,
// and the events lost.
#include <memory>

#include <fmt/format.h>

#include "support/event_stream.h"
#include "support/fanout.h"
#include "support/proc_stats.h"
#include "support/report.h"
#include "support/rig.h"

namespace qzv::bench {
namespace {

using namespace std::chrono_literals;

constexpr int kStreams = 50;
constexpr int kChanges = 1000;  // one per device, so each event names its change
constexpr auto kPeriod = 5ms;   // 200 a second
constexpr double kP99GoalMs = 5;

}  // namespace
}  // namespace qzv::bench

int main() {
  using namespace qzv::bench;
  return Run([] {
    PrintHeading(fmt::format("Fan-out: {} event streams, {} events/s", kStreams, 1000 / kPeriod.count()));

    Rig rig;
    rig.PublishBuilding({.relays = kChanges});
    rig.WaitDevices(kChanges);
    std::vector<std::unique_ptr<EventStream>> streams;
    for (int i = 0; i < kStreams; ++i) streams.push_back(std::make_unique<EventStream>(rig.webPort()));
    const FanoutFigures figures = MeasureFanout(rig, streams, kChanges, kPeriod);
    const double p99 = Percentile(figures.delaysMs, 99);
    PrintTable({"streams", "changes", "events expected", "received", "lost", "p50 ms", "p99 ms", "max ms",
                "worst stream's p99 ms", "service CPU", "goal", ""},
               {{std::to_string(kStreams), std::to_string(kChanges), std::to_string(figures.expected),
                 std::to_string(figures.received), std::to_string(figures.lost()), Ms(Percentile(figures.delaysMs, 50)),
                 Ms(p99), Ms(Percentile(figures.delaysMs, 100)), Ms(figures.worstStreamP99Ms),
                 fmt::format("{:.0f} %", figures.serviceCpuShare * 100), "no losses, p99 ≤ 5 ms",
                 Verdict(figures.lost() == 0 && p99 <= kP99GoalMs)}});
    PrintNote(
        "States published retained at QoS 1 as the controller does, one every 5 ms, each turning another "
        "device on; delay = arrival of the frame at the stream's reader − the moment before publishing.");
    PrintNote(fmt::format("Load average at end: {}.", LoadAverage()));
  });
}
