// A controller description handled by the engine, from its arrival at the
// broker connection's seam to the registry replaced and the "devices" event
// queued, next to a bare parse of the same bytes by nlohmann-json and by
// simdjson; and apart, the event's encoding, which the first stream that
// takes it does. Prints a Markdown table: median thread CPU time of each.
//
//   description_bench [--repeat N] [devices...]   (default: 15 runs; 1000 10000 50000)
//
// Each measured step is a function of its own that is never inlined, so that
// callgrind_annotate --inclusive=yes shows its instruction count (see
// description_instructions.py); each runs once to warm up, then N times.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "app/app.h"
#include "app/topics.h"
#include "common/json.h"
#include "description.h"
#include "support/fake_connection.h"
#include "support/temp_dir.h"

namespace qzv::bench {
namespace {

// The engine's goal for a description: at most this many times a bare parse.
constexpr double kGoalRatio = 1.5;
constexpr std::string_view kLogin = "ctl";

// A running engine behind a fake broker connection, subscribed to its events.
class Engine {
 public:
  Engine() {
    auto opened = config::Store::Open((dir_ / "config.json").string());
    if (!opened) throw std::runtime_error(opened.error().text);
    store_ = std::move(*opened);
    auto stored = store_->Update([](config::Config& c) -> Result<void> {
      c.MQTT.Host = "127.0.0.1";
      c.MQTT.Login = kLogin;
      return {};
    });
    if (!stored) throw std::runtime_error(stored.error().text);
    app_ = std::make_unique<app::App>(*store_, broker_.Factory());
    events_ = app_->hub().Subscribe();
    app_->Start();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!app_->mqtt().Connected()) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the engine never connected");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Delivers the description as the broker would; the engine handles a
  // message on the delivering thread, so when Deliver returns the registry
  // is replaced and the "devices" event queued (encoded later, by the stream
  // that takes it). The log line before it and the "masters" event after it
  // (no masters) are part of the step.
  [[gnu::noinline]] void deliverDescription(const std::string& payload) {
    broker_.Deliver(app::configTopic(std::string(kLogin)), payload, true);
  }

  // Takes the queued events, as a stream would, outside the measured step.
  void expectDevicesEvent() {
    std::shared_ptr<const std::string> event;
    bool emitted = false;
    while (events_.queue->Pop(event, std::chrono::milliseconds(0)) == app::EventQueue::WaitResult::Event) {
      emitted = emitted || event->starts_with(R"({"type":"devices")");
    }
    if (!emitted) throw std::runtime_error("no devices event");
  }

  size_t devices() const { return app_->registry().Len(); }

 private:
  testing::TempDir dir_;
  std::unique_ptr<config::Store> store_;
  testing::FakeConnection broker_;
  std::unique_ptr<app::App> app_;
  app::Hub::Subscription events_;
};

[[gnu::noinline]] void nlohmannBareParse(const std::string& payload) {
  auto document = nlohmann::json::parse(payload);
  if (document.empty()) throw std::runtime_error("nlohmann read an empty description");
}

// A parser of its own per description, as a service that keeps no parser
// between the rare descriptions would use it; the copy into a padded buffer
// is part of it.
[[gnu::noinline]] void simdjsonBareParse(const std::string& payload) {
  simdjson::dom::parser parser;
  if (parser.allocate(payload.size(), kMaxJsonDepth) != simdjson::SUCCESS) throw std::bad_alloc();
  simdjson::dom::element document;
  if (parser.parse(payload).get(document) != simdjson::SUCCESS) throw std::runtime_error("simdjson refused the description");
}

double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

template <typename Step>
double cpuMs(Step&& step) {
  double start = threadCpuMs();
  step();
  return threadCpuMs() - start;
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Row {
  int devices;
  size_t bytes;
  double engine, encoding, nlohmann, simdjson;  // medians, ms
};

// The three steps take turns, so that a burst of load elsewhere on the
// machine falls on all of them alike.
Row measure(Engine& engine, int devices, int repeat) {
  std::string payload = ControllerDescription(devices);
  std::vector<double> engineMs, encodingMs, nlohmannMs, simdjsonMs;
  for (int run = 0; run <= repeat; ++run) {
    double e = cpuMs([&] { engine.deliverDescription(payload); });
    double encoding = cpuMs([&] { engine.expectDevicesEvent(); });
    double n = cpuMs([&] { nlohmannBareParse(payload); });
    double s = cpuMs([&] { simdjsonBareParse(payload); });
    if (run == 0) continue;  // warm-up
    engineMs.push_back(e);
    encodingMs.push_back(encoding);
    nlohmannMs.push_back(n);
    simdjsonMs.push_back(s);
  }
  if (engine.devices() != static_cast<size_t>(devices)) throw std::runtime_error("the registry lost devices");
  return {devices, payload.size(), median(engineMs), median(encodingMs), median(nlohmannMs), median(simdjsonMs)};
}

}  // namespace
}  // namespace qzv::bench

int main(int argc, char** argv) {
  using namespace qzv::bench;
  int repeat = 15;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::atoi(argv[++i]);
    } else {
      sizes.push_back(std::atoi(argv[i]));
    }
  }
  if (sizes.empty()) sizes = {1000, 10000, 50000};
  if (repeat < 1 || std::ranges::any_of(sizes, [](int n) { return n < 1; })) {
    fmt::print(stderr, "usage: description_bench [--repeat N] [devices...]\n");
    return 2;
  }

  Engine engine;
  fmt::print("Description arrival → `devices` event, median thread CPU time of {} runs\n\n", repeat);
  fmt::print("| devices | bytes | in-process arrival→event, ms | nlohmann bare, ms | simdjson bare, ms | "
             "in-process / nlohmann | goal ≤ {}× | encoding by the first stream, ms | with it / nlohmann |\n",
             kGoalRatio);
  fmt::print("|---:|---:|---:|---:|---:|---:|---|---:|---:|\n");
  for (int devices : sizes) {
    Row r = measure(engine, devices, repeat);
    double ratio = r.engine / r.nlohmann;
    fmt::print("| {} | {} | {:.2f} | {:.2f} | {:.2f} | {:.2f}× | {} | {:.2f} | {:.2f}× |\n", r.devices, r.bytes,
               r.engine, r.nlohmann, r.simdjson, ratio, ratio <= kGoalRatio ? "met" : "missed", r.encoding,
               (r.engine + r.encoding) / r.nlohmann);
    std::fflush(stdout);
  }
}
