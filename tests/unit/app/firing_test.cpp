// Edges, debouncing, modes and firing by hand.
#include "engine_fixture.h"

namespace qzv::testing {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

TEST_F(EngineTest, EdgesFireMastersInSettingsOrder) {
  auto falling = master("fall", "off", {"discrete_1"}, {"relay_2"});
  falling.Edge = config::Edge::Falling;
  auto disabled = master("off", "on", {"discrete_1"}, {"switch_1"});
  disabled.Enabled = false;
  setMasters({master("rise", "on", {"discrete_1"}, {"relay_1", "relay_2"}), falling, disabled,
              master("second", "off", {"discrete_1"}, {"switch_1"})});
  startWithDevices();

  state("discrete_1", "1");  // rising: "rise", then "second"
  EXPECT_EQ(commands(), (Strings{"relay_1=True", "relay_2=True", "switch_1=False"}));
  state("discrete_1", "0");  // falling: "fall" only
  EXPECT_EQ(commands(), (Strings{"relay_1=True", "relay_2=True", "switch_1=False", "relay_2=False"}));
  EXPECT_TRUE(logged("«Мастер rise»: включение — команд отправлено 2 из 2 (источник: discrete_1)"));

  // A device that comes back after a refill without it starts with no
  // state, and its first report is no edge.
  broker.Deliver("ctl/v1/client/configs/controllers", R"({"id":"relay_1"})");
  broker.Deliver("ctl/v1/client/configs/controllers", R"([{"id":"discrete_1"},{"id":"relay_1"},{"id":"relay_2"}])");
  ASSERT_EQ(app->registry().Get("discrete_1")->State, devices::Power::Unknown);
  state("discrete_1", "1");
  EXPECT_EQ(commands().size(), 4u);
}

TEST_F(EngineTest, DebounceWindowIsMeasuredFromTheAllowedFiring) {
  auto m = master("m", "toggle", {"discrete_1", "discrete_2"}, {"relay_1"});
  m.DebounceMs = 1500;
  setMasters({m});
  startWithDevices();

  press("discrete_1");  // fires at t=0
  press("discrete_2");  // another trigger of the same master: suppressed
  EXPECT_EQ(commands(), (Strings{"relay_1=True"}));
  EXPECT_TRUE(logged("«Мастер m»: срабатывание подавлено антидребезгом"));
  clock.Advance(1499ms);
  press("discrete_1");  // t=1.499 s: suppressed, and does not move the window
  clock.Advance(1ms);
  press("discrete_1");  // t=1.5 s: the window of the allowed firing is over
  EXPECT_EQ(commands(), (Strings{"relay_1=True", "relay_1=True"}));
}

TEST_F(EngineTest, ModesDecideTheAction) {
  struct Case {
    std::string mode;
    Strings onBefore;
    Strings want;
  } cases[] = {
      {"toggle", {"relay_1"}, {"relay_1=False", "relay_2=False"}},
      {"toggle", {}, {"relay_1=True", "relay_2=True"}},
      {"on", {"relay_1", "relay_2"}, {"relay_1=True", "relay_2=True"}},
      {"off", {}, {"relay_1=False", "relay_2=False"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string id = "m" + std::to_string(n);
    std::string trigger = n % 2 == 0 ? "discrete_1" : "discrete_2";
    setMasters({master(id, c.mode, {trigger}, {"relay_1", "nosuch_1", "discrete_2", "relay_2"})});
    if (!app) startWithDevices();
    for (const char* load : {"relay_1", "relay_2"}) {
      bool on = std::find(c.onBefore.begin(), c.onBefore.end(), load) != c.onBefore.end();
      state(load, on ? "1" : "0");
    }
    size_t before = commands().size();
    press(trigger);
    EXPECT_EQ(commandsAfter(before), c.want) << c.mode;
    ++n;
  }
}

TEST_F(EngineTest, MasterWithoutControllableLoadsWarnsAndRecordsNothing) {
  setMasters({master("m", "on", {"discrete_1"}, {"discrete_2", "nosuch_1"})});
  startWithDevices();
  press("discrete_1");
  EXPECT_TRUE(commands().empty());
  EXPECT_TRUE(logged("«Мастер m»: нет управляемых устройств для применения"));
  EXPECT_FALSE(app->Masters().at(0).LastFire);
}

// On an SD card the snapshot's write takes tens of milliseconds: the loads
// must not wait for it.
TEST_F(EngineTest, RestoreSwitchesOffBeforeItStoresWhatItRemembers) {
  setMasters({master("r", "restore", {"discrete_1"}, {"relay_1"})});
  startWithDevices();
  state("relay_1", "1");
  std::vector<std::vector<std::string>> storedAtPublish;
  broker.WatchPublishes([&](const FakeConnection::Published&) {
    storedAtPublish.push_back(store->Get().Masters[0].Snapshot);
  });

  press("discrete_1");
  EXPECT_EQ(commands(), (Strings{"relay_1=False"}));
  EXPECT_EQ(storedAtPublish, (std::vector<Strings>{{}}));
  EXPECT_EQ(store->Get().Masters[0].Snapshot, (Strings{"relay_1"}));
  // The page hears of the new snapshot once it is stored.
  Json lastMasters;
  EXPECT_TRUE(eventually([&] {
    for (Json& masters : take("masters")) lastMasters = std::move(masters);
    return !lastMasters.is_null() && lastMasters[0]["snapshot"] == Json::array({"relay_1"});
  }));
}

TEST_F(EngineTest, RestoreRemembersWhatWasOnAndSwitchesExactlyThatBackOn) {
  setMasters({master("r", "restore", {"discrete_1"}, {"relay_1", "relay_2", "switch_1"})});
  startWithDevices();
  state("relay_1", "1");
  state("switch_1", "1");

  press("discrete_1");
  EXPECT_EQ(commands(), (Strings{"relay_1=False", "relay_2=False", "switch_1=False"}));
  EXPECT_TRUE(logged("«Мастер r»: запомнено включённых устройств — 2"));
  EXPECT_EQ(store->Get().Masters[0].Snapshot, (Strings{"relay_1", "switch_1"}));
  EXPECT_NE(ReadFile(tmp / "config.json").find("\"snapshot\": [\n        \"relay_1\",\n        \"switch_1\""),
            std::string::npos);

  for (const char* load : {"relay_1", "relay_2", "switch_1"}) state(load, "0");
  for (int round = 0; round < 2; ++round) {  // restoring leaves the snapshot alone
    auto before = commands().size();
    ASSERT_TRUE(app->FireMaster("r", std::nullopt));
    EXPECT_EQ(commandsAfter(before), (Strings{"relay_1=True", "switch_1=True"}));
  }
  EXPECT_TRUE(logged("«Мастер r»: возвращаю запомненные устройства — 2 из 3"));

  // An explicit "on" switches everything on and keeps the snapshot.
  auto before = commands().size();
  ASSERT_TRUE(app->FireMaster("r", app::Action::On));
  EXPECT_EQ(commands().size() - before, 3u);
  EXPECT_EQ(store->Get().Masters[0].Snapshot, (Strings{"relay_1", "switch_1"}));

  // Remembered loads that are no longer loads: all on.
  for (const char* load : {"relay_1", "relay_2", "switch_1"}) state(load, "0");
  auto m = store->Get().Masters[0];
  m.Loads = {"relay_2"};
  ASSERT_TRUE(app->SaveMaster(m, std::nullopt));
  ASSERT_TRUE(app->FireMaster("r", std::nullopt));
  EXPECT_EQ(commands().back(), "relay_2=True");
  EXPECT_TRUE(logged("«Мастер r»: устройств из снимка больше нет — включаю все"));

  ASSERT_TRUE(app->SaveMaster(m, Strings{}));
  ASSERT_TRUE(app->FireMaster("r", std::nullopt));  // relay_2 is still off in the registry
  EXPECT_TRUE(logged("«Мастер r»: снимок пуст — включаю все устройства"));
}

TEST_F(EngineTest, FireMasterByHand) {
  auto m = master("m", "toggle", {"discrete_1"}, {"relay_1"});
  m.DebounceMs = 60000;
  setMasters({m});
  startWithDevices();

  EXPECT_EQ(app->FireMaster("M", std::nullopt).error().text, "мастер-выключатель не найден");
  broker.SetConnected(false);
  EXPECT_EQ(app->FireMaster("m", std::nullopt).error().text, "нет соединения с брокером");
  broker.SetConnected(true);
  press("discrete_1");  // the refused firing started no debounce window
  EXPECT_EQ(commands(), (Strings{"relay_1=True"}));
  state("relay_1", "0");

  m.Enabled = false;  // the page may fire a disabled master
  ASSERT_TRUE(app->SaveMaster(m, std::nullopt));
  ASSERT_TRUE(app->FireMaster("m", app::Action::Off));  // explicit "off" although all are off
  EXPECT_EQ(commands(), (Strings{"relay_1=True", "relay_1=False"}));
  auto fired = app->Masters().at(0).LastFire;
  ASSERT_TRUE(fired);
  EXPECT_EQ(fired->Source, "web");
  EXPECT_EQ(fired->Action, app::Action::Off);
  EXPECT_EQ(fired->Applied, 1);
  EXPECT_FALSE(fired->InProgress);

  // The firing by hand also starts the debounce window of the triggers.
  m.Enabled = true;
  ASSERT_TRUE(app->SaveMaster(m, std::nullopt));
  press("discrete_1");
  EXPECT_EQ(commands().size(), 2u);
}

TEST_F(EngineTest, FailedCommandsAreCountedAndTheSequenceGoesOn) {
  setMasters({master("m", "on", {"discrete_1"}, {"relay_1", "relay_2"})});
  startWithDevices();
  broker.FailPublishesTo("ctl/v1/client/devices/relay_1/State", "таймаут публикации в ctl/v1/client/devices/relay_1/State");
  ASSERT_TRUE(app->FireMaster("m", std::nullopt));
  EXPECT_EQ(commands(), (Strings{"relay_2=True"}));
  EXPECT_TRUE(logged("Публикация в ctl/v1/client/devices/relay_1/State не удалась: таймаут публикации в "
                     "ctl/v1/client/devices/relay_1/State"));
  EXPECT_TRUE(logged("«Мастер m»: включение — команд отправлено 1 из 2 (источник: web)"));
  auto entries = app->hub().Logs();
  EXPECT_EQ(entries.back().Level, LogLevel::Warn);
  EXPECT_EQ(app->Masters().at(0).LastFire->Applied, 1);
  EXPECT_EQ(app->Masters().at(0).LastFire->Total, 2);
}

TEST_F(EngineTest, UnpacedCommandsAreInFlightTogetherAndCollectedInOrder) {
  setMasters({master("m", "off", {"discrete_1"}, {"relay_1", "relay_2", "switch_1"})});
  startWithDevices();
  // No command is acknowledged before the last one was sent; one at a time,
  // the first would wait in vain.
  broker.HoldPublishesUntil(3);
  ASSERT_TRUE(app->FireMaster("m", std::nullopt));
  EXPECT_EQ(commands(), (Strings{"relay_1=False", "relay_2=False", "switch_1=False"}));
  EXPECT_TRUE(logged("«Мастер m»: выключение — команд отправлено 3 из 3 (источник: web)"));
}

}  // namespace
}  // namespace qzv::testing
