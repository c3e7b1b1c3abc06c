#include "mqttc/status.h"

#include <gtest/gtest.h>

namespace qzv::mqttc {
namespace {

TEST(StatusTest, JsonLeavesOutEmptyTextsAndKeepsTheOrder) {
  Status fresh{.State = "disconnected",
               .Error = "",
               .Broker = "",
               .Login = "",
               .Version = "",
               .Since = "2026-03-01T10:00:00+03:00",
               .Subs = 0};
  EXPECT_EQ(DumpJson(Json(fresh)), R"({"state":"disconnected","since":"2026-03-01T10:00:00+03:00","subscriptions":0})");

  Status full{.State = "connecting",
              .Error = "брокер не ответил, попытки продолжаются",
              .Broker = "h:1883",
              .Login = "ctl",
              .Version = "5.0",
              .Since = "2026-03-01T07:00:00Z",
              .Subs = 4};
  EXPECT_EQ(DumpJson(Json(full)),
            R"({"state":"connecting","error":"брокер не ответил, попытки продолжаются","broker":"h:1883",)"
            R"("login":"ctl","version":"5.0","since":"2026-03-01T07:00:00Z","subscriptions":4})");
}

}  // namespace
}  // namespace qzv::mqttc
