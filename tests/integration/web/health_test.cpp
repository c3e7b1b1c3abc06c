// GET /api/health in this process, in front of a real engine without a
// broker and a loop watch whose loops the test holds back.
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "service/loop_watch.h"
#include "support/temp_dir.h"
#include "web/server.h"

namespace qzv {
namespace {

using namespace std::chrono_literals;

TEST(Health, AnswersServiceUnavailableWhileALoopHasStoppedAnswering) {
  testing::TempDir tmp;
  auto store = std::move(*config::Store::Open((tmp / "config.json").string()));
  app::App engine(*store);
  web::Access access(*store, "box", false);
  std::vector<std::function<void()>> held;
  // One loop, "accept", counts as stalled after 20 s without an answer. Log output is discarded.
  service::LoopWatch loops({{"accept", "Цикл приёма", [&](std::function<void()> answered) {
                              held.push_back(std::move(answered));
                            }}},
                           20s, [](LogLevel, const std::string&) {});
  web::Server server(engine, access, &loops);
  // The handler is called directly without a socket. The Host "box" matches the name given to
  // Access.
  auto health = [&] {
    web::Request req;
    req.Method = "GET";
    req.Path = "/api/health";
    req.Fields.emplace("Host", "box:8477");
    web::Response res;
    server.Handler()(req, res);
    return res;
  };

  // Time only advances through Check, so the test controls when the 20 s threshold is crossed.
  auto now = service::LoopWatch::Clock::now();
  loops.Check(now);
  web::Response waiting = health();
  // Without a broker the status is degraded but the code stays 200. Only a stalled loop makes it
  // 503.
  EXPECT_EQ(waiting.Status, 200) << waiting.Body;
  Json body = *ParseJson(waiting.Body);
  EXPECT_EQ(body["status"], "degraded") << "no broker is set";
  EXPECT_EQ(body["broker"]["state"], "disconnected");
  EXPECT_TRUE(body["lastMessageAgoMs"].is_null());
  EXPECT_EQ(body["deliveryQueue"], 0);
  EXPECT_EQ(body["streams"], 0);
  EXPECT_FALSE(body.contains("stalled"));

  // Twenty seconds with the answer still held reaches the threshold.
  loops.Check(now += 20s);
  web::Response stalled = health();
  EXPECT_EQ(stalled.Status, 503);
  body = *ParseJson(stalled.Body);
  EXPECT_EQ(body["status"], "degraded");
  EXPECT_EQ(body["stalled"], "accept");
  EXPECT_EQ(stalled.Header("Cache-Control"), "no-store");

  for (auto& answered : held) answered();
  // Once the held answers have run, the next check one second later clears the stall.
  loops.Check(now += 1s);
  EXPECT_EQ(health().Status, 200);
}

}  // namespace
}  // namespace qzv
