// Throughput: 20,000 state changes of a 1,000-device building published as
// fast as one Paho client can, at QoS 0 and at QoS 1 → the last `device`
// event at an open event stream, the events lost, and the CPU time the
// service and the broker spent on them.
#include <deque>
#include <thread>

#include <fmt/format.h>

#include "support/event_stream.h"
#include "support/proc_stats.h"
#include "support/report.h"
#include "support/rig.h"

namespace qzv::bench {
namespace {

using namespace std::chrono_literals;

constexpr int kDevices = 1000;
constexpr int kMessages = 20'000;
// Publications handed to Paho and not yet finished: Paho looks through its
// whole queue for each one it sends, so the publisher keeps it short.
constexpr size_t kWindow = 100;
// An event stream that stays this long without a new event is done.
constexpr auto kQuiet = 3s;

// Waits until `count` `device` events arrived or none came for kQuiet.
void waitSettled(const EventStream& stream, int count) {
  for (int seen = -1; !stream.WaitCount("device", count, kQuiet);) {
    int now = stream.Count("device");
    if (now == seen) return;
    seen = now;
  }
}

}  // namespace
}  // namespace qzv::bench

int main() {
  using namespace qzv::bench;
  return Run([] {
    PrintHeading(fmt::format("Throughput: {} state changes, {}-device building", kMessages, kDevices));

    Rig rig;
    rig.PublishBuilding({.relays = kDevices});
    rig.WaitDevices(kDevices);
    EventStream stream(rig.webPort());

    std::vector<std::vector<std::string>> rows;
    size_t brokerLogSeen = 0;
    for (int qos : {0, 1}) {
      stream.Clear();
      ProcStats serviceBefore = ReadProcStats(rig.servicePid());
      ProcStats brokerBefore = ReadProcStats(rig.brokerPid());
      Clock::time_point start = Clock::now();
      std::deque<mqtt::delivery_token_ptr> pending;
      for (int i = 0; i < kMessages; ++i) {
        if (pending.size() == kWindow) {
          pending.front()->wait();
          pending.pop_front();
        }
        // Round by round every device turns on, then off: each message is a change.
        const char* value = (i / kDevices) % 2 == 0 ? "1" : "0";
        pending.push_back(rig.controller().Publish(
            StateTopic(kLogin, fmt::format("relay_{}", i % kDevices + 1), "State"), value, qos, false));
      }
      for (auto& token : pending) token->wait();
      Clock::time_point published = Clock::now();
      waitSettled(stream, kMessages);
      ProcStats serviceAfter = ReadProcStats(rig.servicePid());
      ProcStats brokerAfter = ReadProcStats(rig.brokerPid());

      std::vector<Frame> events = stream.Frames("device");
      double totalMs = events.empty() ? 0 : MsBetween(start, events.back().arrived);
      double serviceCpu = (serviceAfter.cpuSeconds - serviceBefore.cpuSeconds) * 1000 / (kMessages / 1000.0);
      double brokerCpu = (brokerAfter.cpuSeconds - brokerBefore.cpuSeconds) * 1000 / (kMessages / 1000.0);
      int lost = kMessages - static_cast<int>(events.size());
      std::string brokerLog = rig.BrokerLog();
      bool brokerDropped = brokerLog.find("Outgoing messages are being dropped", brokerLogSeen) != std::string::npos;
      brokerLogSeen = brokerLog.size();
      rows.push_back({std::to_string(qos), std::to_string(kMessages), std::to_string(events.size()),
                      std::to_string(lost), brokerDropped ? "yes" : "no", Ms(MsBetween(start, published)), Ms(totalMs),
                      fmt::format("{:.0f}", totalMs > 0 ? events.size() / totalMs * 1000 : 0),
                      fmt::format("{:.1f}", serviceCpu), fmt::format("{:.1f}", brokerCpu),
                      Verdict(serviceCpu <= brokerCpu)});
    }
    PrintTable(
        {"QoS", "sent", "device events", "lost", "broker dropped some", "publishing took ms", "last event after ms",
         "events/s", "service CPU ms per 1,000", "broker CPU ms per 1,000", "goal: service ≤ broker"},
        rows);
    PrintNote(
        "One publisher, non-retained states, each a change (every device on, then off, round by round); one open "
        "event stream; CPU = utime + stime from /proc/<pid>/stat before and after, at 10 ms resolution.");
    PrintNote(fmt::format("Load average at end: {}.", LoadAverage()));
  });
}
