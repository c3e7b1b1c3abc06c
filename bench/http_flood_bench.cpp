// HTTP flood: the web server of the real service under hostile load, today's
// server (the binary QZV_REFERENCE_BINARY names, built from 427592f) beside
// this build's. Whether connections from one address that never finish a
// request lock everyone else out; what 500 open event streams cost in
// threads and memory; and the fan-out to 50 streams spread over addresses.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "support/event_stream.h"
#include "support/fanout.h"
#include "support/flood.h"
#include "support/loopback.h"
#include "support/net.h"
#include "support/proc_stats.h"
#include "support/report.h"
#include "support/rig.h"

namespace qzv::bench {
namespace {

using namespace std::chrono_literals;

// Lock-out: the flood from one address, probed from another.
constexpr const char* kFloodSource = "127.0.0.2";
constexpr const char* kProbeSource = "127.0.0.1";
constexpr int kSlowClients = 200;
constexpr int kIdlePerSlow = 5;  // 1,000 silent connections
constexpr auto kSettle = 2s;     // the flood held before the probes begin
// Past both servers' header time limits (10 s), so that the figures show
// whether the flood's connections are reclaimed.
constexpr auto kHold = 12s;
constexpr int kProbes = 100;
constexpr auto kProbeTimeout = 5s;
// Probes not begun by then count as failed: a server that lets every probe
// wait out its time would otherwise keep the benchmark for eight minutes.
constexpr auto kProbeBudget = 30s;
constexpr double kProbeP99GoalMs = 100;

// Streams: 25 per address, under the limit on connections from one client
// address (64 by default in this build).
constexpr int kManyStreams = 500;
constexpr int kManyStreamsFirstAddress = 10;  // 127.0.0.10 … 127.0.0.29
constexpr int kManyStreamsAddresses = 20;
constexpr auto kOpenBudget = 60s;  // streams not tried by then count as not opened
constexpr int kThreadsGoal = 4;    // beyond the idle service's
constexpr long kMemoryGoalKiB = 10 * 1024;

// Fan-out: 10 streams per address, for the same reason.
constexpr int kFanoutStreams = 50;
constexpr int kFanoutFirstAddress = 40;  // 127.0.0.40 … 127.0.0.44
constexpr int kFanoutAddresses = 5;
constexpr int kChanges = 1000;
constexpr auto kPeriod = 5ms;  // 200 a second
constexpr double kFanoutP99GoalMs = 5;

// A service binary measured, and whether the goals are its to meet.
struct Server {
  std::string name;
  std::string binary;
  bool judged;
};

struct LockoutFigures {
  Flood::Figures flood;
  std::vector<double> probeMs;  // a failed probe counts as its time limit
  int failures = 0;
  std::optional<double> streamOpenMs;
};

struct StreamsFigures {
  int opened = 0;
  ProcStats idle;
  ProcStats streaming;
};

struct FanoutRun {
  int opened = 0;
  FanoutFigures figures;
};

// Over 1,700 descriptors are open at the peak; the service started by the
// rig inherits the raised limit too.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) throw std::runtime_error("getrlimit failed");
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

std::vector<Server> serversToMeasure() {
  std::vector<Server> servers;
  if (const char* reference = std::getenv("QZV_REFERENCE_BINARY"); reference && *reference)
    servers.push_back({"today's (427592f)", reference, false});
  servers.push_back({"this build", testing::BuiltBinary("qzv-masterswitch"), true});
  return servers;
}

double msOf(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string mib(long kib) { return fmt::format("{:.1f}", static_cast<double>(kib) / 1024); }

// `value` as a multiple of the reference's, when there is one.
std::string ratio(double value, const std::optional<double>& reference) {
  if (!reference || *reference <= 0) return "—";
  const double times = value / *reference;
  return times < 0.01 ? "< 0.01×" : fmt::format("{:.2f}×", times);
}

// One GET /api/state on a connection of its own: the milliseconds until the
// whole answer arrived, or nullopt when it was no 200 or took over kProbeTimeout.
std::optional<double> timedGet(int port) {
  const Clock::time_point start = Clock::now();
  int sock = ConnectFrom(kProbeSource, port, kProbeTimeout);
  if (sock < 0) return std::nullopt;
  bool closed = false;
  std::string answer;
  if (testing::SendAll(sock, "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(start + kProbeTimeout - Clock::now());
    answer = testing::ReadUntilClosed(sock, left, closed);
  }
  close(sock);
  if (!closed || !answer.starts_with("HTTP/1.1 200 ")) return std::nullopt;
  return MsBetween(start, Clock::now());
}

void probe(int port, LockoutFigures& figures) {
  const Clock::time_point deadline = Clock::now() + kProbeBudget;
  for (int i = 0; i < kProbes; ++i) {
    std::optional<double> ms = Clock::now() < deadline ? timedGet(port) : std::nullopt;
    if (!ms) ++figures.failures;
    figures.probeMs.push_back(ms.value_or(msOf(kProbeTimeout)));
  }
}

std::optional<double> timeStreamOpening(int port) {
  const Clock::time_point start = Clock::now();
  try {
    EventStream stream(port, kProbeSource);
    return MsBetween(start, Clock::now());
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

LockoutFigures measureLockout(const Server& server) {
  Rig rig(Json::array(), server.binary);
  rig.WaitConnected();
  const Clock::time_point start = Clock::now();
  Flood flood(rig.webPort(), kFloodSource, kSlowClients, kIdlePerSlow);
  std::this_thread::sleep_for(kSettle);
  LockoutFigures figures;
  // Beside the probes, so that a stream that hangs does not give the flood's
  // connections time to run into the server's limits before the probes.
  auto stream = std::async(std::launch::async, [port = rig.webPort()] { return timeStreamOpening(port); });
  probe(rig.webPort(), figures);
  figures.streamOpenMs = stream.get();
  std::this_thread::sleep_until(start + kHold);
  figures.flood = flood.Stop();
  return figures;
}

// Up to `count` event streams, the i-th from 127.0.0.<first + i % addresses>;
// those the server refuses are left out.
std::vector<std::unique_ptr<EventStream>> openStreams(int port, int count, int firstAddress, int addresses) {
  const Clock::time_point deadline = Clock::now() + kOpenBudget;
  std::vector<std::unique_ptr<EventStream>> streams;
  for (int i = 0; i < count && Clock::now() < deadline; ++i) {
    try {
      streams.push_back(std::make_unique<EventStream>(port, LoopbackAddress(firstAddress + i % addresses)));
    } catch (const std::runtime_error&) {
      // Refused: the count of those opened tells.
    }
  }
  return streams;
}

StreamsFigures measureStreams(const Server& server) {
  Rig rig(Json::array(), server.binary);
  rig.WaitConnected();
  // Past the check 5 s after connecting, whose thread then ends.
  std::this_thread::sleep_for(3s);
  StreamsFigures figures;
  figures.idle = ReadProcStats(rig.servicePid());
  auto streams = openStreams(rig.webPort(), kManyStreams, kManyStreamsFirstAddress, kManyStreamsAddresses);
  std::this_thread::sleep_for(500ms);
  figures.streaming = ReadProcStats(rig.servicePid());
  figures.opened = static_cast<int>(streams.size());
  return figures;
}

FanoutRun measureFanout(const Server& server) {
  Rig rig(Json::array(), server.binary);
  rig.PublishBuilding({.relays = kChanges});
  rig.WaitDevices(kChanges);
  auto streams = openStreams(rig.webPort(), kFanoutStreams, kFanoutFirstAddress, kFanoutAddresses);
  return {static_cast<int>(streams.size()), MeasureFanout(rig, streams, kChanges, kPeriod)};
}

// Runs `measure` for every server in turn, in the order given.
template <typename Measure>
auto measureEach(const std::vector<Server>& servers, Measure measure) {
  std::vector<decltype(measure(servers.front()))> results;
  for (const Server& server : servers) results.push_back(measure(server));
  return results;
}

std::string closedLater(const FloodFigures& kind) {
  if (kind.closedLaterAfterS.empty()) return "0";
  return fmt::format("{} (after {:.1f}–{:.1f} s)", kind.closedLater(), Percentile(kind.closedLaterAfterS, 0),
                     Percentile(kind.closedLaterAfterS, 100));
}

std::vector<std::string> floodRow(const std::string& server, const std::string& kind, const FloodFigures& f,
                                  double heldSeconds) {
  return {server,
          kind,
          std::to_string(f.tried),
          std::to_string(f.connected),
          std::to_string(f.closedAtOnce),
          closedLater(f),
          std::to_string(f.stillOpen),
          fmt::format("{:.1f}", heldSeconds)};
}

void reportLockout(const std::vector<Server>& servers) {
  auto results = measureEach(servers, measureLockout);
  PrintNote(fmt::format(
      "**Lock-out.** From {}: {} connections that send nothing and {} that send a request header a line a second "
      "and never end it, all opened at once. After {} s, from {}: {} GET /api/state one after another, each on a "
      "connection of its own, and beside them one event stream. The flood is held for {} s at least.",
      kFloodSource, kSlowClients * kIdlePerSlow, kSlowClients, kSettle.count(), kProbeSource, kProbes, kHold.count()));
  std::vector<std::vector<std::string>> floodRows;
  for (size_t i = 0; i < servers.size(); ++i) {
    const Flood::Figures& flood = results[i].flood;
    floodRows.push_back(floodRow(servers[i].name, "silent", flood.idle, flood.heldSeconds));
    floodRows.push_back(floodRow(servers[i].name, "trickling", flood.slow, flood.heldSeconds));
  }
  PrintTable({"server", "flood connections", "tried", "connected", "closed by the server ≤ 1 s", "closed later",
              "open at the end", "held s"},
             floodRows);

  std::optional<double> referenceP99;
  if (!servers.front().judged) referenceP99 = Percentile(results.front().probeMs, 99);
  std::vector<std::vector<std::string>> probeRows;
  for (size_t i = 0; i < servers.size(); ++i) {
    const LockoutFigures& f = results[i];
    const double p99 = Percentile(f.probeMs, 99);
    const bool met = f.failures == 0 && p99 <= kProbeP99GoalMs && f.streamOpenMs;
    probeRows.push_back({servers[i].name, std::to_string(kProbes - f.failures), std::to_string(f.failures),
                         Ms(Percentile(f.probeMs, 50)), Ms(p99), Ms(Percentile(f.probeMs, 100)),
                         ratio(p99, referenceP99),
                         f.streamOpenMs ? fmt::format("opened in {} ms", Ms(*f.streamOpenMs)) : "did not open",
                         servers[i].judged ? "p99 ≤ 100 ms, no failures, the stream opens" : "",
                         servers[i].judged ? Verdict(met) : ""});
  }
  PrintTable(
      {"server", "GET answered", "failed", "p50 ms", "p99 ms", "max ms", "p99 ÷ today's", "event stream", "goal", ""},
      probeRows);
  PrintNote(fmt::format(
      "A GET counts from the start of its connect to the end of the answer; one that fails (refused, closed without "
      "a 200, no answer within {} s) counts as {} s, as do those not begun within {} s of the first.",
      kProbeTimeout.count(), kProbeTimeout.count(), kProbeBudget.count()));
}

void reportStreams(const std::vector<Server>& servers) {
  auto results = measureEach(servers, measureStreams);
  PrintNote(fmt::format(
      "**Streams cost memory, not threads.** The service idle (connected, no devices), then with {} event streams "
      "opened one after another from {} … {}, {} from each.",
      kManyStreams, LoopbackAddress(kManyStreamsFirstAddress),
      LoopbackAddress(kManyStreamsFirstAddress + kManyStreamsAddresses - 1), kManyStreams / kManyStreamsAddresses));
  std::vector<std::vector<std::string>> rows;
  for (size_t i = 0; i < servers.size(); ++i) {
    const StreamsFigures& f = results[i];
    const int addedThreads = f.streaming.threads - f.idle.threads;
    const long addedKiB = f.streaming.rssKiB - f.idle.rssKiB;
    const bool met = f.opened == kManyStreams && addedThreads <= kThreadsGoal && addedKiB <= kMemoryGoalKiB;
    rows.push_back({servers[i].name, std::to_string(f.opened), std::to_string(f.idle.threads),
                    std::to_string(f.streaming.threads), mib(f.idle.rssKiB), mib(f.streaming.rssKiB),
                    f.opened > 0 ? fmt::format("{:.1f}", static_cast<double>(addedKiB) / f.opened) : "—",
                    servers[i].judged ? fmt::format("all {} open, threads ≤ idle + {}, VmRSS ≤ idle + {} MiB",
                                                    kManyStreams, kThreadsGoal, kMemoryGoalKiB / 1024)
                                      : "",
                    servers[i].judged ? Verdict(met) : ""});
  }
  PrintTable({"server", "streams opened", "threads idle", "threads with streams", "VmRSS idle MiB",
              "VmRSS with streams MiB", "KiB per stream", "goal", ""},
             rows);
  PrintNote(fmt::format(
      "Today's server serves each connection on a thread of its own and closes any beyond 200 at once; streams "
      "it refused are not retried. Streams not tried within {} s count as not opened.",
      kOpenBudget.count()));
}

void reportFanout(const std::vector<Server>& servers) {
  auto results = measureEach(servers, measureFanout);
  PrintNote(fmt::format(
      "**Fan-out.** {} event streams from {} … {}; {} state changes published as the controller does, one every {} "
      "ms, each turning another of {} relays on.",
      kFanoutStreams, LoopbackAddress(kFanoutFirstAddress), LoopbackAddress(kFanoutFirstAddress + kFanoutAddresses - 1),
      kChanges, kPeriod.count(), kChanges));
  std::optional<double> referenceP99;
  if (!servers.front().judged) referenceP99 = Percentile(results.front().figures.delaysMs, 99);
  std::vector<std::vector<std::string>> rows;
  for (size_t i = 0; i < servers.size(); ++i) {
    const FanoutFigures& f = results[i].figures;
    const int lost = kFanoutStreams * kChanges - f.received;
    const double p99 = Percentile(f.delaysMs, 99);
    rows.push_back({servers[i].name, std::to_string(results[i].opened), std::to_string(kFanoutStreams * kChanges),
                    std::to_string(f.received), std::to_string(lost), Ms(Percentile(f.delaysMs, 50)), Ms(p99),
                    Ms(Percentile(f.delaysMs, 100)), ratio(p99, referenceP99),
                    fmt::format("{:.0f} %", f.serviceCpuShare * 100), servers[i].judged ? "no losses, p99 ≤ 5 ms" : "",
                    servers[i].judged ? Verdict(lost == 0 && p99 <= kFanoutP99GoalMs) : ""});
  }
  PrintTable({"server", "streams opened", "events expected", "received", "lost", "p50 ms", "p99 ms", "max ms",
              "p99 ÷ today's", "service CPU", "goal", ""},
             rows);
  PrintNote(
      "Delay = arrival of the frame at the stream's reader − the moment before publishing; a stream that did not "
      "open loses all its events.");
}

}  // namespace
}  // namespace qzv::bench

int main() {
  using namespace qzv::bench;
  return Run([] {
    raiseDescriptorLimit();
    const std::vector<Server> servers = serversToMeasure();
    PrintHeading("HTTP flood: the web server under hostile load");
    if (servers.size() == 1)
      PrintNote("QZV_REFERENCE_BINARY is unset: only this build is measured, with nothing to compare it with.");
    else
      PrintNote(fmt::format("Today's server: {}. This build: {}.", servers.front().binary, servers.back().binary));
    reportLockout(servers);
    reportStreams(servers);
    reportFanout(servers);
    PrintNote(fmt::format("Load average at end: {}.", LoadAverage()));
  });
}
