// A master on a schedule, through the real binary, broker and controller
// simulator: it fires at the next minute by the box's clock.
#include <time.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "live_service.h"

namespace qzv {
namespace {

using namespace std::chrono_literals;
using testing::LiveService;

// The next whole minute of UTC at least 10 s away, as HH:MM, and its ISO weekday.
std::pair<std::string, int> nextMinute() {
  auto at = std::chrono::ceil<std::chrono::minutes>(std::chrono::system_clock::now() + 10s);
  time_t t = std::chrono::system_clock::to_time_t(at);
  tm utc{};
  gmtime_r(&t, &utc);
  return {fmt::format("{:02}:{:02}", utc.tm_hour, utc.tm_min), utc.tm_wday == 0 ? 7 : utc.tm_wday};
}

TEST(ScheduleE2E, AMasterFiresAtItsMinuteAndABadEntryIsRefused) {
  LiveService live(std::map<std::string, std::string>{{"TZ", "UTC"}});
  auto refused = live.Post("/api/masters", R"({"name":"Ночь","loads":["relay_1"],
    "schedule":[{"at":"23:00"},{"at":"25:00","days":[1]}]})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.Body()["error"], "поле «schedule[1].at»: ожидается время ЧЧ:ММ от 00:00 до 23:59");

  auto [at, weekday] = nextMinute();
  auto created = live.Post("/api/masters", fmt::format(R"({{"name":"По часам","enabled":true,"mode":"on",
    "loads":["relay_1","relay_2"],"schedule":[{{"at":"{}","days":[{}],"action":""}}]}})", at, weekday));
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(created.Body()[0]["nextScheduled"], (Json{{"day", weekday}, {"at", at}}));

  ASSERT_TRUE(live.simulator().WaitStdout("команда: relay_2 ← True", 75s)) << live.simulator().Stdout();
  // The firing's record is complete once the last command is handed over, which
  // may be a moment after the simulator saw it.
  Json masters;
  for (int polls = 0; polls < 50; ++polls) {
    masters = live.Get("/api/masters").Body();
    if (masters[0].contains("lastFire") && !masters[0]["lastFire"]["inProgress"]) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(masters[0]["lastFire"]["source"], "расписание " + at);
  // Next week's, now that today's has fired.
  EXPECT_EQ(masters[0]["nextScheduled"], (Json{{"day", weekday}, {"at", at}}));
}

}  // namespace
}  // namespace qzv
