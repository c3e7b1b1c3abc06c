// Trigger latency, end to end: a trigger's state change published as the
// controller does → the first and the last command of the master at a
// subscriber, for masters of 1 and of 10 loads, firing on rising ("on") and
// falling ("off") edges, 50 trigger changes a second. Beside it, in the same
// run and interleaved round by round, the floors: minimal echo clients on
// Paho and on libmosquitto (a process of its own, bench/echo_floor.cpp) that
// answer each change with the same commands at once.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/topics.h"
#include "devices/device.h"
#include "mqttc/delivery_queue.h"
#include "support/proc_stats.h"
#include "support/process.h"
#include "support/report.h"
#include "support/rig.h"

namespace qzv::bench {
namespace {

using namespace std::chrono_literals;

constexpr auto kPeriod = 20ms;  // 50 trigger changes a second
constexpr auto kRound = 2s;
constexpr int kRounds = 5;
constexpr auto kCommandWait = 1s;
// The echo clients' roots of topics: the service follows none of them.
constexpr const char* kFloorLogin = "floor";
constexpr const char* kCFloorLogin = "cfloor";
constexpr const char* kHandOffLogin = "handoff";

// The paths measured, by root of topics, in the order of each round.
const std::vector<std::pair<const char*, const char*>> kPaths = {
    {kFloorLogin, "Paho echo client (floor)"},
    {kCFloorLogin, "libmosquitto C echo client (floor)"},
    {kHandOffLogin, "Paho echo client + hand-off thread"},
    {kLogin, "service"},
};

// The loads of one trigger: "on" answers a rising edge, "off" a falling one.
struct Group {
  int loadCount;
  std::string trigger;
  std::vector<std::string> onLoads;
  std::vector<std::string> offLoads;
};

std::vector<std::string> relays(int first, int count) {
  std::vector<std::string> ids;
  for (int n = first; n < first + count; ++n) ids.push_back(fmt::format("relay_{}", n));
  return ids;
}

const std::vector<Group> kGroups = {
    {1, "discrete_1", relays(1, 1), relays(2, 1)},
    {10, "discrete_2", relays(11, 10), relays(21, 10)},
};

Json mastersOf(const std::vector<Group>& groups) {
  Json masters = Json::array();
  for (const Group& g : groups) {
    for (const char* mode : {"on", "off"}) {
      bool on = std::string_view(mode) == "on";
      masters.push_back(Json{{"id", fmt::format("ms-{}-{}", mode, g.loadCount)},
                             {"name", fmt::format("{} ({})", mode, g.loadCount)},
                             {"enabled", true},
                             {"mode", mode},
                             {"edge", on ? "rising" : "falling"},
                             {"debounceMs", 1},
                             {"stepMs", 0},
                             {"triggers", {g.trigger}},
                             {"loads", on ? g.onLoads : g.offLoads},
                             {"snapshot", Json::array()}});
    }
  }
  return masters;
}

// Latencies of one path, one group, one mode: milliseconds from the trigger's
// publication to the first and the last command.
struct Samples {
  std::vector<double> first, last;
  int missing = 0;  // changes whose commands did not all arrive within kCommandWait
};

// CPU time of a path's own process over its rounds, and its firings.
struct CpuUse {
  double seconds = 0;
  int firings = 0;
};

// Counts the commands of the change under way at the subscriber.
class CommandWatch {
 public:
  void Expect(const std::string& root, int count) {
    std::lock_guard lock(mu_);
    root_ = root + "/";
    expected_ = count;
    arrivals_.clear();
  }
  void Note(const std::string& topic) {
    Clock::time_point now = Clock::now();
    {
      std::lock_guard lock(mu_);
      if (!topic.starts_with(root_)) return;
      arrivals_.push_back(now);
    }
    arrived_.notify_all();
  }
  // The arrivals once all expected came; empty after the wait.
  std::vector<Clock::time_point> Wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    if (!arrived_.wait_for(lock, timeout, [&] { return static_cast<int>(arrivals_.size()) >= expected_; })) return {};
    return arrivals_;
  }

 private:
  std::mutex mu_;
  std::condition_variable arrived_;
  std::string root_;
  int expected_ = 0;
  std::vector<Clock::time_point> arrivals_;
};

// An echo client: answers each change of its group's trigger under its own
// root with the masters' commands, published without waiting. Direct, from
// Paho's receiving callback (the floor); or handed off first to a delivery
// queue of the service's own kind, as the service takes its messages.
class Echo {
 public:
  Echo(int port, std::string root, const Group& g, bool handOff) : root_(std::move(root)), group_(g), peer_(port) {
    if (handOff) queue_ = std::make_unique<mqttc::DeliveryQueue>([this](mqttc::Message m) { answer(m.Payload); });
    peer_.Subscribe(StateTopic(root_, g.trigger, "State"), 1, [this](const mqtt::const_message_ptr& m) {
      if (queue_) {
        queue_->push(mqttc::Message{m->get_topic(), m->get_payload_str(), m->is_retained()});
      } else {
        answer(m->get_payload_str());
      }
    });
  }

 private:
  void answer(const std::string& state) {
    bool on = state == "1";
    const std::string payload(devices::PowerName(on ? devices::Power::On : devices::Power::Off));
    for (const auto& id : on ? group_.onLoads : group_.offLoads) {
      peer_.Publish(app::commandTopic(root_, id, "State"), payload, 1, false);
    }
  }

  std::string root_;
  const Group& group_;
  std::unique_ptr<mqttc::DeliveryQueue> queue_;  // before peer_: its callback must end first
  MqttPeer peer_;
};

struct Runner {
  Rig& rig;
  CommandWatch& watch;
  std::map<std::string, int> changes;  // per trigger topic: how many were published
  std::map<std::string, pid_t> processes;  // roots answered by a process of their own
  std::map<std::string, CpuUse> cpu;       // per root, over the measured rounds

  // A round whose CPU time counts for the root's process, if it has one.
  void MeasuredRound(const std::string& root, const Group& g, Samples& on, Samples& off) {
    auto process = processes.find(root);
    double before = process == processes.end() ? 0 : ReadProcStats(process->second).cpuSeconds;
    int changesBefore = changes[StateTopic(root, g.trigger, "State")];
    Round(root, g, kRound, on, off);
    if (process == processes.end()) return;
    cpu[root].seconds += ReadProcStats(process->second).cpuSeconds - before;
    cpu[root].firings += changes[StateTopic(root, g.trigger, "State")] - changesBefore;
  }

  // Publishes a change of the trigger every kPeriod for `length`, each time
  // waiting for its commands; rising changes count for "on", falling for "off".
  void Round(const std::string& root, const Group& g, std::chrono::milliseconds length, Samples& on, Samples& off) {
    const std::string topic = StateTopic(root, g.trigger, "State");
    int& k = changes[topic];
    const Clock::time_point start = Clock::now();
    for (int i = 0; Clock::now() - start < length; ++i) {
      std::this_thread::sleep_until(start + i * kPeriod);
      // Every description starts the trigger off, so the first change rises.
      bool rising = k++ % 2 == 0;
      watch.Expect(root, g.loadCount);
      Clock::time_point published = Clock::now();
      rig.controller().Publish(topic, rising ? "1" : "0", 1, true);
      auto arrivals = watch.Wait(kCommandWait);
      Samples& s = rising ? on : off;
      if (arrivals.empty()) {
        ++s.missing;
        continue;
      }
      s.first.push_back(MsBetween(published, *std::min_element(arrivals.begin(), arrivals.end())));
      s.last.push_back(MsBetween(published, *std::max_element(arrivals.begin(), arrivals.end())));
    }
  }
};

}  // namespace
}  // namespace qzv::bench

int main() {
  using namespace qzv::bench;
  return Run([] {
    PrintHeading("Trigger latency: trigger change → first and last command");

    Rig rig(mastersOf(kGroups));
    rig.PublishBuilding({.relays = 30, .inputs = 2});
    rig.WaitConnected();
    std::vector<std::string> floorArgs = {qzv::testing::BuiltBinary("echo_floor"), std::to_string(rig.brokerPort()),
                                          kCFloorLogin};
    for (const Group& g : kGroups) {
      floorArgs.push_back(fmt::format("{}:{}:{}", g.trigger, fmt::join(g.onLoads, ","), fmt::join(g.offLoads, ",")));
    }
    qzv::testing::Process cFloor(floorArgs);
    if (!cFloor.WaitStdout("ready", 10s)) throw std::runtime_error("echo_floor: " + cFloor.Stderr());
    std::vector<std::unique_ptr<Echo>> echoes;
    for (const Group& g : kGroups) {
      echoes.push_back(std::make_unique<Echo>(rig.brokerPort(), kFloorLogin, g, false));
      echoes.push_back(std::make_unique<Echo>(rig.brokerPort(), kHandOffLogin, g, true));
    }
    MqttPeer subscriber(rig.brokerPort());
    CommandWatch watch;
    subscriber.Subscribe("+/v1/client/devices/+/+", 0,
                         [&watch](const mqtt::const_message_ptr& m) { watch.Note(m->get_topic()); });

    Runner runner{rig, watch, {}, {{kCFloorLogin, cFloor.pid()}, {kLogin, rig.servicePid()}}, {}};
    // [group][path][mode]
    std::map<int, std::map<std::string, std::map<std::string, Samples>>> results;
    for (const Group& g : kGroups) {
      auto& r = results[g.loadCount];
      Samples discard;
      for (const auto& [root, name] : kPaths) runner.Round(root, g, 500ms, discard, discard);  // warm-up
      for (int round = 0; round < kRounds; ++round) {
        for (const auto& [root, name] : kPaths) runner.MeasuredRound(root, g, r[root]["on"], r[root]["off"]);
      }
    }

    std::vector<std::vector<std::string>> rows, goals;
    for (const Group& g : kGroups) {
      const double p50Goal = g.loadCount == 1 ? 1.3 : 1.2;
      for (const char* mode : {"on", "off"}) {
        for (const auto& [root, name] : kPaths) {
          const Samples& s = results[g.loadCount][root][mode];
          rows.push_back({std::to_string(g.loadCount),
                          fmt::format("{} ({})", mode, mode == std::string("on") ? "rising" : "falling"), name,
                          std::to_string(s.last.size()), std::to_string(s.missing), Ms(Percentile(s.first, 50)),
                          Ms(Percentile(s.first, 99)), Ms(Percentile(s.first, 100)), Ms(Percentile(s.last, 50)),
                          Ms(Percentile(s.last, 99)), Ms(Percentile(s.last, 100))});
        }
        const Samples& floor = results[g.loadCount][kFloorLogin][mode];
        const Samples& cFloorSamples = results[g.loadCount][kCFloorLogin][mode];
        const Samples& handOff = results[g.loadCount][kHandOffLogin][mode];
        const Samples& service = results[g.loadCount][kLogin][mode];
        // The goal for the median is judged against the C floor, the one for the tail against Paho's.
        double p50 = Percentile(service.last, 50) / Percentile(cFloorSamples.last, 50);
        double p99 = Percentile(service.last, 99) / Percentile(floor.last, 99);
        goals.push_back({std::to_string(g.loadCount), mode, fmt::format("{:.2f}×", p50),
                         fmt::format("≤ {:.1f}×", p50Goal), Verdict(p50 <= p50Goal && service.missing == 0),
                         fmt::format("{:.2f}×", p99), "≤ 1.5×", Verdict(p99 <= 1.5 && service.missing == 0),
                         fmt::format("{:.2f}×", Percentile(service.last, 50) / Percentile(handOff.last, 50)),
                         fmt::format("{:.2f}×", Percentile(service.first, 50) / Percentile(cFloorSamples.first, 50))});
      }
    }
    PrintTable({"loads", "master", "path", "samples", "missing", "first p50 ms", "first p99 ms", "first max ms",
                "last p50 ms", "last p99 ms", "last max ms"},
               rows);
    PrintTable({"loads", "master", "p50 service/C floor (last command)", "goal", "", "p99 service/Paho floor", "goal",
                "", "p50 service/hand-off echo", "first p50 service/C floor"},
               goals);
    const CpuUse& serviceCpu = runner.cpu[kLogin];
    const CpuUse& floorCpu = runner.cpu[kCFloorLogin];
    const double servicePerFiring = serviceCpu.seconds * 1e6 / std::max(serviceCpu.firings, 1);
    const double floorPerFiring = floorCpu.seconds * 1e6 / std::max(floorCpu.firings, 1);
    PrintTable({"CPU per firing", "µs", "firings", "service/C floor", "goal", ""},
               {{"libmosquitto C echo client (floor)", fmt::format("{:.0f}", floorPerFiring),
                 std::to_string(floorCpu.firings), "", "", ""},
                {"service", fmt::format("{:.0f}", servicePerFiring), std::to_string(serviceCpu.firings),
                 fmt::format("{:.2f}×", servicePerFiring / floorPerFiring), "≤ 2×",
                 Verdict(servicePerFiring <= 2 * floorPerFiring)}});
    PrintNote(
        fmt::format("{} rounds of {} s per path, the four paths taking turns; a change every {} ms, "
                    "rising and falling in turn; commands QoS 1, subscriber QoS 0; broker with set_tcp_nodelay.",
                    kRounds, std::chrono::duration_cast<std::chrono::seconds>(kRound).count(), kPeriod.count()));
    PrintNote(fmt::format("Load average at end: {}.", LoadAverage()));
  });
}
