// Paced command sequences: progress records, cancellation by newer firings.
#include "engine_fixture.h"

namespace qzv::testing {
namespace {

using namespace std::chrono_literals;

config::Master paced(const std::string& id, int stepMs) {
  config::Master m;
  m.ID = id;
  m.Name = "Этаж";
  m.Enabled = true;
  m.Mode = config::Mode::On;
  m.StepMs = stepMs;
  m.Loads = {"relay_1", "relay_2", "switch_1"};
  return m;
}

TEST_F(EngineTest, PacedSequenceReportsItsProgress) {
  setMasters({paced("p", 150)});
  startWithDevices();
  take("masters");
  ASSERT_TRUE(app->FireMaster("p", std::nullopt));  // returns before the commands are all out
  for (size_t sent = 1; sent < 3; ++sent) {
    ASSERT_TRUE(eventually([&] { return commands().size() == sent && clock.Sleepers() == 1; }));
    clock.Advance(149ms);
    EXPECT_EQ(commands().size(), sent);  // still pausing
    clock.Advance(1ms);
  }
  const std::string completed = "«Этаж»: включение — команд отправлено 3 из 3 (источник: web)";
  // Three progress records, then the final one, which follows the last log line.
  std::vector<Json> progress;
  ASSERT_TRUE(eventually([&] {
    for (Json& masters : take("masters")) progress.push_back(std::move(masters));
    return progress.size() >= 4;
  }));
  ASSERT_EQ(progress.size(), 4u);
  std::vector<std::pair<int, bool>> seen;
  for (const auto& masters : progress) seen.emplace_back(masters[0]["lastFire"]["applied"], masters[0]["lastFire"]["inProgress"]);
  EXPECT_EQ(seen, (std::vector<std::pair<int, bool>>{{1, true}, {2, true}, {3, false}, {3, false}}));
  EXPECT_EQ(commands(), (std::vector<std::string>{"relay_1=True", "relay_2=True", "switch_1=True"}));
  auto texts = logTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "«Этаж»: включение — 3 устройств с паузой 150 мс (источник: web)"),
            texts.end());
  EXPECT_EQ(texts.back(), completed);
}

TEST_F(EngineTest, EachNewFiringCancelsTheSequenceBeforeIt) {
  setMasters({paced("p", 400)});
  startWithDevices();
  const std::string cancelled = "«Этаж»: последовательность прервана — отправлено 1 из 3";
  const std::string completed = "«Этаж»: включение — команд отправлено 3 из 3 (источник: web)";
  ASSERT_TRUE(app->FireMaster("p", std::nullopt));
  ASSERT_TRUE(clock.WaitForSleepers(1));  // inside the first pause
  clock.Advance(200ms);
  ASSERT_TRUE(app->FireMaster("p", std::nullopt));
  // The first one gave up its pause; the second is inside its first one.
  ASSERT_TRUE(eventually([&] { return logCount(cancelled) == 1 && clock.Sleepers() == 1; }));
  clock.Advance(200ms);
  ASSERT_TRUE(app->FireMaster("p", std::nullopt));
  ASSERT_TRUE(eventually([&] { return logCount(cancelled) == 2 && clock.Sleepers() == 1; }));
  for (size_t sent = 4; sent < 6; ++sent) {  // the third one runs to its end
    clock.Advance(400ms);
    ASSERT_TRUE(eventually([&] { return commands().size() == sent && clock.Sleepers() == (sent < 5 ? 1 : 0); }));
  }

  ASSERT_TRUE(eventually([&] { return logCount(completed) == 1; }));
  EXPECT_EQ(logCount(cancelled), 2);
  EXPECT_EQ(commands().size(), 1u + 1u + 3u);
  EXPECT_FALSE(app->Masters().at(0).LastFire->InProgress);
}

TEST_F(EngineTest, StoppingTheEngineEndsItsSequences) {
  setMasters({paced("p", 60000)});
  startWithDevices();
  ASSERT_TRUE(app->FireMaster("p", std::nullopt));
  ASSERT_TRUE(clock.WaitForSleepers(1));  // now in its first minute-long pause
  auto before = std::chrono::steady_clock::now();
  app.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
  EXPECT_EQ(commands().size(), 1u);
}

}  // namespace
}  // namespace qzv::testing
