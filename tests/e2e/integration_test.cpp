// The integration through the real binary and broker: a command sent with
// mosquitto's own client fires a master, and the status topic reads "online"
// while the service runs and "offline" once it is killed (the connection's
// last will) or stopped cleanly, with either protocol. What the broker holds is read as a newcomer reads it, with
// mosquitto's own client.
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "live_service.h"
#include "support/process.h"

namespace qzv {
namespace {

using namespace std::chrono_literals;
using testing::LiveService;

const std::string kStatus = "demo/masterswitch/status";

// The retained message on `topic`, or "" when there is none.
std::string retained(int port, const std::string& topic) {
  testing::Process sub({"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port), "-t", topic, "-C", "1",
                        "-W", "2", "--retained-only"});
  sub.Wait(5s);
  std::string out = sub.Stdout();
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool retainedBecomes(int port, const std::string& topic, const std::string& payload) {
  auto deadline = std::chrono::steady_clock::now() + 15s;
  while (retained(port, topic) != payload) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

class IntegrationE2E : public ::testing::TestWithParam<std::string> {};

TEST_P(IntegrationE2E, StatusReadsOfflineWhenTheServiceIsKilledOrStopped) {
  LiveService live;
  if (GetParam() == "3.1.1") {
    auto changed = live.Post("/api/mqtt", Json{{"host", "127.0.0.1"},
                                               {"port", live.brokerPort()},
                                               {"login", LiveService::kLogin},
                                               {"version", "3.1.1"}}.dump());
    ASSERT_EQ(changed.status, 200) << changed.body;
    ASSERT_TRUE(live.WaitReady(20s));
  }
  auto refused = live.Post("/api/integration", R"({"enabled":true,"topicRoot":"a/+/b"})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.Body()["error"], "корень топиков: недопустимы символы «+» и «#»");
  EXPECT_EQ(testing::ReadFile(live.settingsFile()).find("integration"), std::string::npos);

  auto enabled = live.Post("/api/integration", R"({"enabled":true})");
  ASSERT_EQ(enabled.status, 200) << enabled.body;
  EXPECT_EQ(enabled.Body(), Json::parse(R"({"enabled":true,"topicRoot":"","discoveryPrefix":"",)"
                                        R"("defaultTopicRoot":"demo/masterswitch"})"));
  EXPECT_TRUE(retainedBecomes(live.brokerPort(), kStatus, "online"));

  // A command at QoS 0, as mosquitto's own client sends it by default.
  auto created = live.Post("/api/masters", R"({"name":"Свет","enabled":true,"mode":"on","loads":["relay_1"]})");
  ASSERT_EQ(created.status, 200) << created.body;
  std::string id = created.Body()[0]["id"];
  testing::Process pub({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(live.brokerPort()), "-q", "0", "-t",
                        "demo/masterswitch/" + id + "/set", "-m", "on"});
  ASSERT_EQ(pub.Wait(10s), 0) << pub.Stderr();
  EXPECT_TRUE(live.simulator().WaitStdout("команда: relay_1 ← True", 10s)) << live.simulator().Stdout();

  live.service().Signal(SIGKILL);
  live.service().Wait(10s);
  EXPECT_TRUE(retainedBecomes(live.brokerPort(), kStatus, "offline"));

  live.StartService();
  ASSERT_TRUE(live.WaitReady(20s));
  EXPECT_TRUE(retainedBecomes(live.brokerPort(), kStatus, "online"));
  live.service().Signal(SIGTERM);
  EXPECT_EQ(live.service().Wait(15s), 0);
  EXPECT_TRUE(retainedBecomes(live.brokerPort(), kStatus, "offline"));
}

INSTANTIATE_TEST_SUITE_P(Protocols, IntegrationE2E, ::testing::Values("3.1.1", "5.0"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param == "3.1.1" ? "V311" : "V5";
                         });

}  // namespace
}  // namespace qzv
