// Trigger latency, end to end: a trigger's state change published as the
// controller does → the first and the last command of the master at a
// subscriber, for masters of 1 and of 10 loads, firing on rising ("on") and
// falling ("off") edges, 50 trigger changes a second. Beside it, in the same
// run and interleaved round by round, the floor: a minimal Paho echo client
// that answers each change with the same commands at once.
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "app/topics.h"
#include "devices/device.h"
#include "support/proc_stats.h"
#include "support/report.h"
#include "support/rig.h"

namespace qzv::bench {
namespace {

using namespace std::chrono_literals;

constexpr auto kPeriod = 20ms;  // 50 trigger changes a second
constexpr auto kRound = 2s;
constexpr int kRounds = 5;
constexpr auto kCommandWait = 1s;
// The echo client's root of topics: the service follows none of them.
constexpr const char* kFloorLogin = "floor";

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

// The echo client: the same commands as the masters, for each change of its
// group's trigger, published from the receiving callback without waiting.
void startEcho(MqttPeer& echo, const Group& g) {
  echo.Subscribe(StateTopic(kFloorLogin, g.trigger, "State"), 1, [&echo, &g](const mqtt::const_message_ptr& m) {
    bool on = m->get_payload_str() == "1";
    const std::string payload(on ? devices::kOn : devices::kOff);
    for (const auto& id : on ? g.onLoads : g.offLoads) {
      echo.Publish(app::commandTopic(kFloorLogin, id, "State"), payload, 1, false);
    }
  });
}

struct Runner {
  Rig& rig;
  CommandWatch& watch;
  std::map<std::string, int> changes;  // per trigger topic: how many were published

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
  PrintHeading("Trigger latency: trigger change → first and last command");

  Rig rig(mastersOf(kGroups));
  rig.PublishBuilding({.relays = 30, .inputs = 2});
  rig.WaitConnected();
  MqttPeer echoOne(rig.brokerPort()), echoTen(rig.brokerPort()), subscriber(rig.brokerPort());
  startEcho(echoOne, kGroups[0]);
  startEcho(echoTen, kGroups[1]);
  CommandWatch watch;
  subscriber.Subscribe("+/v1/client/devices/+/+", 0, [&watch](const mqtt::const_message_ptr& m) { watch.Note(m->get_topic()); });

  Runner runner{rig, watch, {}};
  // [group][path][mode]
  std::map<int, std::map<std::string, std::map<std::string, Samples>>> results;
  for (const Group& g : kGroups) {
    auto& r = results[g.loadCount];
    Samples discard;
    for (const char* root : {kFloorLogin, kLogin}) runner.Round(root, g, 500ms, discard, discard);  // warm-up
    for (int round = 0; round < kRounds; ++round) {
      runner.Round(kFloorLogin, g, kRound, r["floor"]["on"], r["floor"]["off"]);
      runner.Round(kLogin, g, kRound, r["service"]["on"], r["service"]["off"]);
    }
  }

  std::vector<std::vector<std::string>> rows, goals;
  for (const Group& g : kGroups) {
    const double p50Goal = g.loadCount == 1 ? 1.3 : 1.2;
    for (const char* mode : {"on", "off"}) {
      for (const char* path : {"floor", "service"}) {
        const Samples& s = results[g.loadCount][path][mode];
        rows.push_back({std::to_string(g.loadCount), fmt::format("{} ({})", mode, mode == std::string("on") ? "rising" : "falling"),
                        path == std::string("floor") ? "echo client (floor)" : "service",
                        std::to_string(s.last.size()), std::to_string(s.missing), Ms(Percentile(s.first, 50)),
                        Ms(Percentile(s.first, 99)), Ms(Percentile(s.first, 100)), Ms(Percentile(s.last, 50)),
                        Ms(Percentile(s.last, 99)), Ms(Percentile(s.last, 100))});
      }
      const Samples& floor = results[g.loadCount]["floor"][mode];
      const Samples& service = results[g.loadCount]["service"][mode];
      double p50 = Percentile(service.last, 50) / Percentile(floor.last, 50);
      double p99 = Percentile(service.last, 99) / Percentile(floor.last, 99);
      goals.push_back({std::to_string(g.loadCount), mode, fmt::format("{:.2f}×", p50), fmt::format("≤ {:.1f}×", p50Goal),
                       Verdict(p50 <= p50Goal && service.missing == 0), fmt::format("{:.2f}×", p99), "≤ 1.5×",
                       Verdict(p99 <= 1.5 && service.missing == 0)});
    }
  }
  PrintTable({"loads", "master", "path", "samples", "missing", "first p50 ms", "first p99 ms", "first max ms",
              "last p50 ms", "last p99 ms", "last max ms"},
             rows);
  PrintTable({"loads", "master", "p50 service/floor (last command)", "goal", "", "p99 service/floor", "goal", ""},
             goals);
  PrintNote(fmt::format("{} rounds of {} s per path, floor and service alternating; a change every {} ms, "
                        "rising and falling in turn; commands QoS 1, subscriber QoS 0; broker with set_tcp_nodelay.",
                        kRounds, std::chrono::duration_cast<std::chrono::seconds>(kRound).count(), kPeriod.count()));
  PrintNote(fmt::format("Load average at end: {}.", LoadAverage()));
}
