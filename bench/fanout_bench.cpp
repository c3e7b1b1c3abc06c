// Fan-out: 50 open event streams and 200 state changes a second, each one
// `device` event → the delay from publication to arrival at every stream,
// and the events lost.
#include <memory>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "support/event_stream.h"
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

    std::unordered_map<std::string, Clock::time_point> published;
    const ProcStats before = ReadProcStats(rig.servicePid());
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kChanges; ++i) {
      std::this_thread::sleep_until(start + i * kPeriod);
      std::string id = fmt::format("relay_{}", i + 1);
      published[id] = Clock::now();
      rig.controller().Publish(StateTopic(kLogin, id, "State"), "1", 1, true);
    }
    for (auto& s : streams) s->WaitCount("device", kChanges, 3s);
    const double cpuShare =
        (ReadProcStats(rig.servicePid()).cpuSeconds - before.cpuSeconds) * 1000 / MsBetween(start, Clock::now());

    std::vector<double> delays;
    int received = 0;
    double worstStreamP99 = 0;
    for (auto& s : streams) {
      std::vector<double> own;
      for (const Frame& f : s->Frames("device")) {
        auto at = published.find(qzv::Json::parse(f.json)["data"]["id"].get<std::string>());
        if (at == published.end()) continue;
        own.push_back(MsBetween(at->second, f.arrived));
      }
      received += static_cast<int>(own.size());
      worstStreamP99 = std::max(worstStreamP99, Percentile(own, 99));
      delays.insert(delays.end(), own.begin(), own.end());
    }
    const int lost = kStreams * kChanges - received;
    const double p99 = Percentile(delays, 99);
    PrintTable({"streams", "changes", "events expected", "received", "lost", "p50 ms", "p99 ms", "max ms",
                "worst stream's p99 ms", "service CPU", "goal", ""},
               {{std::to_string(kStreams), std::to_string(kChanges), std::to_string(kStreams * kChanges),
                 std::to_string(received), std::to_string(lost), Ms(Percentile(delays, 50)), Ms(p99),
                 Ms(Percentile(delays, 100)), Ms(worstStreamP99), fmt::format("{:.0f} %", cpuShare * 100),
                 "no losses, p99 ≤ 5 ms", Verdict(lost == 0 && p99 <= kP99GoalMs)}});
    PrintNote(
        "States published retained at QoS 1 as the controller does, one every 5 ms, each turning another "
        "device on; delay = arrival of the frame at the stream's reader − the moment before publishing.");
    PrintNote(fmt::format("Load average at end: {}.", LoadAverage()));
  });
}
