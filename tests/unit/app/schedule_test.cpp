// Masters fired by their schedules, on the engine's clock: through the
// triggers' path, once per day and time whatever the wall clock does.
#include "engine_fixture.h"
#include "config/schedule_format.h"
#include "support/time_zone.h"

namespace qzv::testing {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// The manual clock's calendar starts on Monday 2026-12-14 at 12:00 UTC.
const std::chrono::system_clock::time_point kMonday{std::chrono::seconds(1797249600)};

class ScheduleTest : public EngineTest {
 protected:
  static config::Master scheduled(const std::string& id, const std::string& mode, std::vector<std::string> loads,
                                  const std::string& at, const std::string& action = "") {
    auto m = master(id, mode, {}, std::move(loads));
    m.Schedule = {{.Minute = config::ParseMinute(at).value(), .Days = {}, .Action = action}};
    return m;
  }

  // Starts the engine and waits for the scheduler's first look, 5 s later.
  void start() {
    startWithDevices();
    ASSERT_TRUE(clock.WaitUntilAsleep(1));
    pass(5s);
  }

  // Moves the clock on and waits for the scheduler to look at it; it sleeps a
  // minute at most, so a minute wakes it exactly once.
  void pass(std::chrono::milliseconds time) {
    clock.Advance(time);
    ASSERT_TRUE(clock.WaitUntilAsleep(1));
  }

  ScopedTimeZone zone{"UTC"};
};

TEST_F(ScheduleTest, FiresAtItsTimeByModeOrActionWhateverTheDebounce) {
  auto toggle = scheduled("a", "toggle", {"relay_1", "relay_2"}, "12:01");
  toggle.Triggers = {"discrete_1"};
  toggle.DebounceMs = 600000;
  auto disabled = scheduled("c", "on", {"relay_2"}, "12:01");
  disabled.Enabled = false;
  setMasters({toggle, scheduled("b", "on", {"switch_1"}, "12:01", "off"), disabled});
  start();
  press("discrete_1");  // opens a ten-minute debounce window
  state("relay_1", "1");
  ASSERT_EQ(commands(), (Strings{"relay_1=True", "relay_2=True"}));

  pass(60s);  // 12:01:05
  ASSERT_TRUE(eventually([&] { return commands().size() == 5; })) << ::testing::PrintToString(commands());
  EXPECT_EQ(commandsAfter(2), (Strings{"relay_1=False", "relay_2=False", "switch_1=False"}));
  EXPECT_TRUE(logged("«Мастер a»: выключение — команд отправлено 2 из 2 (источник: расписание 12:01)"));
  EXPECT_EQ(app->Masters().at(1).LastFire->Source, "расписание 12:01");
  EXPECT_FALSE(app->Masters().at(2).LastFire);
  auto counted = app->firings().Read();
  EXPECT_TRUE(std::any_of(counted.begin(), counted.end(), [](const auto& e) {
    return e.master == "b" && e.source == app::FiringSource::Schedule && e.count == 1;
  }));

  pass(60s);  // the same time is not fired again within its minute, nor the next
  EXPECT_EQ(commands().size(), 5u);
}

// A restored backup brings its schedules, which the engine then follows
// although no master had one before.
TEST_F(ScheduleTest, SchedulesOfARestoredBackupAreFollowed) {
  startWithDevices();
  config::Config backup = store->Get();
  backup.Masters = {scheduled("r", "on", {"relay_1"}, "12:01")};
  ASSERT_TRUE(app->RestoreSettings(backup, false));
  ASSERT_TRUE(clock.WaitUntilAsleep(1));  // the scheduler's first look
  pass(60s);  // 12:01:00
  EXPECT_TRUE(eventually([&] { return commands() == Strings{"relay_1=True"}; }))
      << ::testing::PrintToString(commands());
}

TEST_F(ScheduleTest, AClockSteppedBackDoesNotFireATimeTwiceInADay) {
  setMasters({scheduled("a", "on", {"relay_1"}, "12:02")});
  start();
  pass(60s);
  pass(60s);  // 12:02:05
  ASSERT_TRUE(eventually([&] { return commands().size() == 1; }));

  clock.SetWall(kMonday + 30s);  // NTP steps the clock back to 12:00:30
  pass(60s);
  // A master added now fires at 12:02 for the first time; the first one does not again.
  ASSERT_TRUE(app->SaveMaster(scheduled("w", "off", {"switch_1"}, "12:02"), std::nullopt));
  pass(60s);  // 12:02:30
  ASSERT_TRUE(eventually([&] { return commands().size() == 2; }));
  EXPECT_EQ(commands(), (Strings{"relay_1=True", "switch_1=False"}));
}

TEST_F(ScheduleTest, TimesJumpedOverAreReportedNotFiredLate) {
  setMasters({scheduled("a", "on", {"relay_1"}, "12:02"), scheduled("b", "on", {"relay_2"}, "13:00")});
  start();
  take("masters");
  clock.SetWall(kMonday + 30min);  // the clock jumps forward past 12:02
  pass(60s);
  EXPECT_EQ(take("masters").size(), 1u) << "the card's next firing moves on";
  EXPECT_TRUE(logged("Расписание: не сработало вовремя (часы переведены вперёд или система стояла), "
                     "пропущено — «Мастер a» 12:02"));
  clock.SetWall(kMonday + 59min + 30s);
  pass(60s);  // 13:00:30: on time again
  ASSERT_TRUE(eventually([&] { return commands().size() == 1; }));
  EXPECT_EQ(commands(), (Strings{"relay_2=True"}));
}

TEST_F(ScheduleTest, ATimeInTheMinuteOfTheStartFiresOnceAndNotWithoutTheBroker) {
  setMasters({scheduled("a", "on", {"relay_1"}, "12:00"), scheduled("b", "off", {"relay_2"}, "12:01")});
  start();  // at 12:00:00
  ASSERT_TRUE(eventually([&] { return commands().size() == 1; }));
  app.reset();  // a clean stop within the minute, after it fired
  clock.SetWall(kMonday + 30s);
  start();
  broker.SetConnected(false);
  pass(60s);  // 12:01:35
  const std::string warning = "«Мастер b»: расписание 12:01 не выполнено — нет соединения с брокером";
  bool warned = eventually([&] { return logged(warning); });
  ASSERT_TRUE(warned) << ::testing::PrintToString(logTexts()) << ::testing::PrintToString(commands());
  EXPECT_EQ(commands(), (Strings{"relay_1=True"}));
  EXPECT_FALSE(app->Masters().at(1).LastFire);
}

TEST_F(ScheduleTest, ACleanStopLetsTheNextStartNameTheTimesItMissed) {
  setMasters({scheduled("a", "on", {"relay_1"}, "12:02"), scheduled("b", "on", {"relay_2"}, "13:00"),
              scheduled("c", "on", {"switch_1"}, "15:00")});
  start();
  app.reset();  // stopped at 12:00
  auto stopFile = tmp / "config.json.stopped";
  ASSERT_TRUE(std::filesystem::exists(stopFile));

  clock.SetWall(kMonday + 2h);
  start();
  EXPECT_TRUE(logged("Расписание: пока служба была остановлена, пропущено — «Мастер a» 12:02, «Мастер b» 13:00"));
  EXPECT_TRUE(commands().empty());
  EXPECT_FALSE(std::filesystem::exists(stopFile));  // a stop that is not clean leaves nothing to reuse

  // Killed rather than stopped: the next start knows nothing and says nothing.
  app.reset();
  std::filesystem::remove(stopFile);
  clock.SetWall(kMonday + 4h);
  start();
  for (const auto& text : logTexts()) EXPECT_FALSE(text.starts_with("Расписание:")) << text;
}

TEST_F(ScheduleTest, TheViewShowsTheNextFiringOfAnEnabledMaster) {
  auto disabled = scheduled("c", "on", {"relay_2"}, "12:01");
  disabled.Enabled = false;
  setMasters({scheduled("a", "on", {"relay_1"}, "11:00"), disabled, master("n", "on", {}, {"relay_1"})});
  startWithDevices();
  Json view = app->Masters();
  EXPECT_EQ(view[0]["nextScheduled"], (Json{{"day", 2}, {"at", "11:00"}}));  // Tuesday
  EXPECT_EQ(view[0]["schedule"], Json::parse(R"([{"at":"11:00","days":[],"action":""}])"));
  EXPECT_FALSE(view[1].contains("nextScheduled"));
  EXPECT_FALSE(view[2].contains("nextScheduled"));
  EXPECT_FALSE(view[2].contains("schedule"));
}

}  // namespace
}  // namespace qzv::testing
