// Description scale, end to end: a controller description of 1,000, 10,000
// and 50,000 devices published retained → the `devices` event at an open
// event stream, confirmed by one GET /api/devices; beside it the bare JSON
// library parsing the same bytes in this process.
#include <fmt/format.h>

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
constexpr double kGoalFactor = 3;
constexpr int kGoalDevices = 10'000;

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
      std::vector<double> toLog, toEvent, toListed;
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
        size_t listed = rig.Get("/api/devices").size();
        if (listed != static_cast<size_t>(devices)) throw std::runtime_error(fmt::format("{} devices listed", listed));
        toListed.push_back(MsBetween(start, Clock::now()));
      }
      double bare = bareParseMs(description);
      double listed = medianOf(toListed);
      bool judged = devices == kGoalDevices;
      rows.push_back({fmt::format("{}", devices), fmt::format("{:.2f}", description.size() / 1e6), Ms(bare),
                      toLog.empty() ? "—" : Ms(medianOf(toLog)), Ms(medianOf(toEvent)), Ms(listed),
                      fmt::format("{:.1f}×", listed / bare), judged ? fmt::format("≤ {:.0f}×", kGoalFactor) : "",
                      judged ? Verdict(listed <= kGoalFactor * bare) : ""});
    }
    PrintTable({"devices", "MB", "bare JSON parse ms", "publish → parsed (log line) ms", "→ devices event ms",
                "→ GET lists them all ms", "listed / bare parse", "goal", ""},
               rows);
    PrintNote(
        fmt::format("Medians of {} publications each (bare parse: of {}); one open event stream; the "
                    "building is the controller simulator's, its devices of six types in equal parts.",
                    kRepeats, kBareRepeats));
    PrintNote(fmt::format("Load average at end: {}.", LoadAverage()));
  });
}
