/*
 * Checks the Status JSON. An empty error, broker, login or version is left out, while state, since
 * and subscriptions appear in a fixed order.
 */
#include "mqttc/status.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qzv::mqttc {
namespace {

TEST(StatusTest, JsonLeavesOutEmptyTextsAndKeepsTheOrder) {
  struct Case {
    Status status;
    std::string json;
  };
  const std::vector<Case> cases = {
      {Status{State::Disconnected, "", "", "", "", "2026-03-01T10:00:00+03:00", 0},
       R"({"state":"disconnected","since":"2026-03-01T10:00:00+03:00","subscriptions":0})"},
      {Status{State::Connecting, "брокер не ответил, попытки продолжаются", "h:1883", "ctl", "5.0", "2026-03-01T07:00:00Z",
              4},
       R"({"state":"connecting","error":"брокер не ответил, попытки продолжаются","broker":"h:1883",)"
       R"("login":"ctl","version":"5.0","since":"2026-03-01T07:00:00Z","subscriptions":4})"},
  };
  // Compares the exact text, so any change in key order fails.
  for (const Case& c : cases) EXPECT_EQ(DumpJson(Json(c.status)), c.json);
}

}  // namespace
}  // namespace qzv::mqttc
