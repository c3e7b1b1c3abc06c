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

  std::vector<Json> progress;
  while (progress.size() < 4) {
    auto got = take("masters", 3s);
    if (got.empty()) break;
    progress.insert(progress.end(), got.begin(), got.end());
  }
  ASSERT_EQ(progress.size(), 4u);  // three progress records, then the final one
  std::vector<std::pair<int, bool>> seen;
  for (const auto& masters : progress) seen.emplace_back(masters[0]["lastFire"]["applied"], masters[0]["lastFire"]["inProgress"]);
  EXPECT_EQ(seen, (std::vector<std::pair<int, bool>>{{1, true}, {2, true}, {3, false}, {3, false}}));
  EXPECT_EQ(commands(), (std::vector<std::string>{"relay_1=True", "relay_2=True", "switch_1=True"}));
  auto texts = logTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "«Этаж»: включение — 3 устройств с паузой 150 мс (источник: web)"),
            texts.end());
  EXPECT_EQ(texts.back(), "«Этаж»: включение — команд отправлено 3 из 3 (источник: web)");
}

TEST_F(EngineTest, EachNewFiringCancelsTheSequenceBeforeIt) {
  setMasters({paced("p", 400)});
  startWithDevices();
  ASSERT_TRUE(app->FireMaster("p", std::nullopt));
  std::this_thread::sleep_for(150ms);  // inside the first pause
  ASSERT_TRUE(app->FireMaster("p", std::nullopt));
  std::this_thread::sleep_for(150ms);  // inside the second sequence's first pause
  ASSERT_TRUE(app->FireMaster("p", std::nullopt));
  std::this_thread::sleep_for(1500ms);  // the third one runs to its end

  auto texts = logTexts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "«Этаж»: последовательность прервана — отправлено 1 из 3"), 2);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "«Этаж»: включение — команд отправлено 3 из 3 (источник: web)"), 1);
  EXPECT_EQ(commands().size(), 1u + 1u + 3u);
  EXPECT_FALSE(app->Masters().at(0).LastFire->InProgress);
}

TEST_F(EngineTest, StoppingTheEngineEndsItsSequences) {
  setMasters({paced("p", 60000)});
  startWithDevices();
  ASSERT_TRUE(app->FireMaster("p", std::nullopt));
  while (commands().empty()) std::this_thread::sleep_for(5ms);  // now in its first minute-long pause
  auto before = std::chrono::steady_clock::now();
  app.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
  EXPECT_EQ(commands().size(), 1u);
}

}  // namespace
}  // namespace qzv::testing
