/*
 * Publishes numbered relay states on a fixed schedule, noting when each went out, then matches
 * each stream's `device` frames to those moments by the id in the frame's data. Each stream's
 * delays go into the pooled list and set the worst stream's 99th percentile, and the service's CPU
 * time over the run comes from /proc before and after. Frames still missing after the 3 s wait
 * show up as lost().
 */
#include "support/fanout.h"

#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "support/proc_stats.h"

namespace qzv::bench {

using namespace std::chrono_literals;

FanoutFigures MeasureFanout(Rig& rig, const std::vector<std::unique_ptr<EventStream>>& streams, int changes,
                            Clock::duration period) {
  // One change per device, so each event names the change it reports.
  std::unordered_map<std::string, Clock::time_point> published;
  const ProcStats before = ReadProcStats(rig.servicePid());
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < changes; ++i) {
    // Sleeping until start + i·period, not for one period, keeps the schedule from drifting by the
    // time each publication takes; with a 10 ms period the fifth change goes out at 40 ms.
    std::this_thread::sleep_until(start + i * period);
    std::string id = fmt::format("relay_{}", i + 1);
    published[id] = Clock::now();
    rig.controller().Publish(StateTopic(kLogin, id, "State"), "1", 1, true);
  }
  for (auto& s : streams) s->WaitCount("device", changes, 3s);

  FanoutFigures figures;
  figures.expected = static_cast<int>(streams.size()) * changes;
  // CPU seconds times 1000 over wall milliseconds: 0.05 s of CPU across 500 ms gives 0.1, a tenth
  // of one core.
  figures.serviceCpuShare =
      (ReadProcStats(rig.servicePid()).cpuSeconds - before.cpuSeconds) * 1000 / MsBetween(start, Clock::now());
  for (auto& s : streams) {
    std::vector<double> own;
    for (const Frame& f : s->Frames("device")) {
      auto at = published.find(Json::parse(f.json)["data"]["id"].get<std::string>());
      if (at == published.end()) continue;
      own.push_back(MsBetween(at->second, f.arrived));
    }
    figures.received += static_cast<int>(own.size());
    figures.worstStreamP99Ms = std::max(figures.worstStreamP99Ms, Percentile(own, 99));
    figures.delaysMs.insert(figures.delaysMs.end(), own.begin(), own.end());
  }
  return figures;
}

}  // namespace qzv::bench
