// GET /metrics of the real binary: counts that follow what happens, in a text
// Prometheus's own checker accepts.
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "live_service.h"
#include "support/process.h"
#include "support/margins.h"
#include "support/temp_dir.h"

namespace qzv {
namespace {

using namespace std::chrono_literals;
using testing::LiveService;
using testing::Reply;

// Runs `promtool check metrics` over the text; throws when it objects.
void checkWithPromtool(const std::string& text) {
  // The text goes through a temp file into promtool's stdin by way of sh, because promtool reads
  // the metrics from standard input.
  testing::TempDir dir;
  std::string file = (dir.path() / "metrics.txt").string();
  std::ofstream(file) << text;
  testing::RunTool({"sh", "-c", "promtool check metrics < " + file});
}

TEST(MetricsTest, CountWhatHappensInATextPromtoolAccepts) {
  LiveService live;
  // A master in off mode, on the rising edge of discrete_1, with no debounce or step delay, that
  // switches relay_1 and relay_2.
  Reply created = live.Post("/api/masters", R"({"id":"","name":"Свет \"холл\" \\ второй","enabled":true,
    "mode":"off","edge":"rising","debounceMs":0,"stepMs":0,"triggers":["discrete_1"],"loads":["relay_1","relay_2"]})");
  ASSERT_EQ(created.status, 200) << created.body;
  std::string id = created.Body()[0]["id"];

  // The one command sent by hand; the web firing below adds two more.
  ASSERT_EQ(live.Post("/api/devices/set", R"({"id":"relay_3","on":true})").status, 200);
  ASSERT_EQ(live.Post("/api/masters/fire", R"({"id":")" + id + R"("})").status, 200);
  // relay_2 going off is the last command of the web firing.
  ASSERT_TRUE(live.simulator().WaitStdout("команда: relay_2 ← False", 5s));
  std::this_thread::sleep_for(testing::kPastConnectGuard);
  // The press fires the master through its trigger, which adds two more commands, for a total of
  // 5.
  live.simulator().Send("press discrete_1\n");
  // Up to 50 polls 100 ms apart, about 5 s. The loop ends without failing, and the expectations
  // below report any shortfall.
  for (int polls = 0; polls < 50 && live.Metrics()["qzv_commands_published_total"] != 5; ++polls) {
    std::this_thread::sleep_for(100ms);
  }
  Reply metrics = live.Get("/metrics");
  ASSERT_EQ(metrics.status, 200);
  EXPECT_EQ(metrics.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  checkWithPromtool(metrics.body);

  auto values = live.Metrics();
  const std::map<std::string, double> expected = {
      {"qzv_broker_connected", 1},
      {"qzv_broker_connections_total", 1},
      {"qzv_broker_messages_total{kind=\"description\"}", 1},
      {"qzv_commands_published_total", 5},  // one by hand, two per firing
      {"qzv_commands_failed_total", 0},
      {"qzv_firings_total{master=\"" + id + "\",source=\"web\"}", 1},
      {"qzv_firings_total{master=\"" + id + "\",source=\"trigger\"}", 1},
      {"qzv_sequences_cancelled_total", 0},
      {"qzv_devices", LiveService::kDevices},
      {"qzv_masters", 1},
      {"qzv_settings_write_failures_total", 0},
      {"qzv_logins_failed_total", 0},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(values[name], value) << name << "\n" << metrics.body;
  // The initial states, then the loads' and the input's reported changes.
  EXPECT_GE(values["qzv_broker_messages_total{kind=\"state\"}"], LiveService::kDevices + 5);
  EXPECT_GE(values["qzv_settings_writes_total"], 1);

  // With the broker stopped, the connected gauge must drop to 0 within the same polling budget.
  live.broker().Stop();
  for (int polls = 0; polls < 50 && live.Metrics()["qzv_broker_connected"] != 0; ++polls) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(live.Metrics()["qzv_broker_connected"], 0);
}

}  // namespace
}  // namespace qzv
