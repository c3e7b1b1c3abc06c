// Description scale, end to end: a controller description of 1,000, 10,000
// and 50,000 devices published retained → the `devices` event at an open
// event stream, confirmed by one GET /api/devices; beside it the bare JSON
// library parsing the same bytes in this process.
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/topics.h"
#include "support/event_stream.h"
#include "support/proc_stats.h"
#include "support/report.h"
#include "support/rig.h"

namespace qzv::bench {
namespace {

using namespace std::chrono_literals;

constexpr int kRepeats = 3;
constexpr int kBareRepeats = 5;
// Goals as factors of the bare parse of the same bytes, by building size.
const std::map<int, double> kListedGoal = {{1'000, 5}, {10'000, 3}};
constexpr int kReadGoalDevices = 10'000;
constexpr double kReadGoal = 0.2;  // one GET /api/devices

double medianOf(std::vector<double> samples) { return Percentile(std::move(samples), 50); }

// Devices of every built-in type in equal parts.
sim::BuildingSize sizeOf(int devices) {
  int part = devices / 6;
  return {
      .switches = part, .relays = part, .dimmers = part, .pwm = part, .daliGroups = part, .inputs = devices - 5 * part};
}

double bareParseMs(const std::string& bytes) {
  std::vector<double> samples;
  for (int i = 0; i < kBareRepeats; ++i) {
    Clock::time_point start = Clock::now();
    auto document = nlohmann::json::parse(bytes);
    samples.push_back(MsBetween(start, Clock::now()));
  }
  return medianOf(samples);
}

}  // namespace
}  // namespace qzv::bench

int main() {
  using namespace qzv::bench;
  return Run([] {
    PrintHeading("Description scale: retained description → every device listed");

    Rig rig;
    rig.WaitConnected();
    EventStream stream(rig.webPort());

    std::vector<std::vector<std::string>> rows;
    for (int devices : {1'000, 10'000, 50'000}) {
      std::string description = qzv::sim::GenerateBuilding(sizeOf(devices)).description;
      std::vector<double> toLog, toEvent, toListed, reads;
      for (int i = 0; i < kRepeats; ++i) {
        stream.Clear();
        Clock::time_point start = Clock::now();
        rig.controller().Publish(qzv::app::configTopic(kLogin), description, 1, true);
        if (!stream.WaitCount("devices", 1, 60s)) throw std::runtime_error("no devices event");
        toEvent.push_back(MsBetween(start, stream.Frames("devices").front().arrived));
        // The log line comes once the description is parsed and the registry
        // refilled, just before the devices event is built.
        for (const Frame& f : stream.Frames("log")) {
          if (f.json.find("Конфигурация контроллера получена") != std::string::npos) {
            toLog.push_back(MsBetween(start, f.arrived));
            break;
          }
        }
        std::string list = rig.GetText("/api/devices");
        toListed.push_back(MsBetween(start, Clock::now()));
        // Counted after the clock stopped: the service's part ends with the answer.
        size_t listed = nlohmann::json::parse(list).size();
        if (listed != static_cast<size_t>(devices)) throw std::runtime_error(fmt::format("{} devices listed", listed));
        Clock::time_point readStart = Clock::now();
        rig.GetText("/api/devices");
        reads.push_back(MsBetween(readStart, Clock::now()));
      }
      double bare = bareParseMs(description);
      double listed = medianOf(toListed);
      double read = medianOf(reads);
      std::vector<std::string> goals;
      bool met = true;
      if (auto goal = kListedGoal.find(devices); goal != kListedGoal.end()) {
        goals.push_back(fmt::format("listed ≤ {:.0f}×", goal->second));
        met = met && listed <= goal->second * bare;
      }
      if (devices == kReadGoalDevices) {
        goals.push_back(fmt::format("GET ≤ {}×", kReadGoal));
        met = met && read <= kReadGoal * bare;
      }
      rows.push_back({fmt::format("{}", devices), fmt::format("{:.2f}", description.size() / 1e6), Ms(bare),
                      toLog.empty() ? "—" : Ms(medianOf(toLog)), Ms(medianOf(toEvent)), Ms(listed),
                      fmt::format("{:.1f}×", listed / bare), Ms(read), fmt::format("{:.2f}×", read / bare),
                      fmt::format("{}", fmt::join(goals, ", ")), goals.empty() ? "" : Verdict(met)});
    }
    PrintTable({"devices", "MB", "bare JSON parse ms", "publish → parsed (log line) ms", "→ devices event ms",
                "→ GET lists them all ms", "listed / bare parse", "one more GET ms", "GET / bare parse", "goal", ""},
               rows);
    PrintNote(
        fmt::format("Medians of {} publications each (bare parse: of {}); one open event stream; the "
                    "building is the controller simulator's, its devices of six types in equal parts.",
                    kRepeats, kBareRepeats));
    PrintNote(fmt::format("Load average at end: {}.", LoadAverage()));
  });
}
