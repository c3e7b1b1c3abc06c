// Topic plan and message routing.
#include "app/topics.h"
#include "engine_fixture.h"

namespace qzv::testing {
namespace {

using namespace std::chrono_literals;

TEST(Topics, PlanFollowsTheLoginAndTheUserTypes) {
  config::Config c;
  c.MQTT.Login = "ctl";
  // Properties with no user types: the controller description topic, then Enabled and State for
  // every device.
  EXPECT_EQ(app::topics(c), (std::vector<std::string>{"ctl/v1/client/configs/controllers",
                                                      "ctl/v1/server/devices/+/Enabled",
                                                      "ctl/v1/server/devices/+/State"}));
  // Both "sensor" and "gauge" name Level, yet only one Level topic appears, and the type with an
  // empty property adds no topic.
  c.DeviceTypes = {{"sensor", {"Level", false}}, {"gauge", {"Level", true}}, {"blank", {"", true}}};
  EXPECT_EQ(app::topics(c), (std::vector<std::string>{"ctl/v1/client/configs/controllers",
                                                      "ctl/v1/server/devices/+/Enabled",
                                                      "ctl/v1/server/devices/+/Level",
                                                      "ctl/v1/server/devices/+/State"}));
  c.Integration.Enabled = true;
  // Enabling the integration appends one wildcard set topic under the login's "masterswitch" root.
  EXPECT_EQ(app::topics(c).back(), "ctl/masterswitch/+/set");
  c.MQTT.Login = "";
  // Without a login the plan is empty, though configTopic still builds a topic with an empty
  // prefix.
  EXPECT_TRUE(app::topics(c).empty());
  EXPECT_EQ(app::configTopic(""), "/v1/client/configs/controllers");
}

TEST(Topics, SetTopicsNameOneMasterUnderTheRoot) {
  struct Case {
    const char* topic;
    std::optional<std::string_view> master;
  } cases[] = {
      {"ctl/ms/ms-1/set", "ms-1"},
      {"ctl/ms/ms-1/state", std::nullopt},
      {"ctl/ms/set", std::nullopt},
      {"ctl/ms//set", std::nullopt},
      {"ctl/ms/a/b/set", std::nullopt},
      {"ctl/msx/ms-1/set", std::nullopt},
      {"other/ms-1/set", std::nullopt},
  };
  // Only exactly one non-empty segment between the root and "set" names a master; the root must
  // match whole segments, so "ctl/msx" fails.
  for (const auto& c : cases) EXPECT_EQ(app::masterOfSetTopic(c.topic, "ctl/ms"), c.master) << c.topic;
  EXPECT_EQ(app::masterSetTopic("ctl/ms", "ms-1"), "ctl/ms/ms-1/set");
}

TEST_F(EngineTest, DescriptionFillsTheRegistry) {
  startWithDevices();
  // Three subscriptions: the description topic plus the Enabled and State wildcards.
  EXPECT_EQ(broker.Subscribed().size(), 3u);
  auto devices = take("devices");
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].size(), 6u);
  // Devices are listed sorted by type, so the dimmer comes before the relays.
  EXPECT_EQ(devices[0][0]["id"], "dimmer_1");  // sorted by type
  EXPECT_EQ(take("masters").size(), 1u);
  EXPECT_TRUE(logged("Конфигурация контроллера получена: устройств — 6"));

  // Unparsable JSON leaves the registry as it was, emits no "devices" event and logs the parse
  // error.
  broker.Deliver("ctl/v1/client/configs/controllers", "not json");
  EXPECT_EQ(app->registry().Len(), 6u);
  EXPECT_TRUE(take("devices").empty());
  EXPECT_EQ(logTexts().back().rfind("Не удалось разобрать конфигурацию контроллера: некорректный JSON: ", 0), 0u);

  // A whitespace-only payload counts as an empty description: the registry is cleared, an empty
  // list is emitted, and no "masters" event follows.
  broker.Deliver("ctl/v1/client/configs/controllers", " \n");
  EXPECT_EQ(app->registry().Len(), 0u);
  auto emptied = take("devices");
  ASSERT_EQ(emptied.size(), 1u);
  EXPECT_EQ(emptied[0], Json::array());
  EXPECT_TRUE(take("masters").empty());
  EXPECT_TRUE(logged("Конфигурация контроллера пуста"));
}

TEST_F(EngineTest, StateMessagesUpdateKnownDevicesOnly) {
  startWithDevices();
  take("device");
  // Padding is trimmed and "ON" accepted; the emitted state reads "True".
  state("relay_1", " ON ");
  auto changed = take("device");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]["id"], "relay_1");
  EXPECT_EQ(changed[0]["state"], "True");

  // A topic with an extra segment, the wrong branch or the client-side prefix is ignored.
  for (const char* topic : {"ctl/v1/server/devices/relay_2/State/x", "ctl/v1/server/device/relay_2/State",
                            "ctl/v1/client/devices/relay_2/State"}) {
    broker.Deliver(topic, "1");
  }
  state("relay_1", "1");       // no change
  state("relay_2", "yes");     // not a state
  state("nosuch_1", "1");      // not in the registry
  EXPECT_TRUE(take("device").empty());
  EXPECT_EQ(app->registry().Get("relay_2")->State, devices::Power::Off);

  // The property level is not compared with the device's property.
  broker.Deliver("ctl/v1/server/devices/relay_2/Anything", "1");
  EXPECT_EQ(app->registry().Get("relay_2")->State, devices::Power::On);
}

TEST_F(EngineTest, RetainedStatesAndTheConnectionGuardFireNothing) {
  setMasters({master("m1", "on", {"discrete_1"}, {"relay_1"})});
  startWithDevices();
  // A retained change updates the state but is not treated as an edge.
  state("discrete_1", "1", true);  // a retained change is no edge
  EXPECT_TRUE(commands().empty());
  state("discrete_1", "0", true);

  // Up marks the connection as just established; the manual clock measures the 2 s grace from
  // here.
  broker.Up();  // connection established just now: 2 s of grace
  press("discrete_1");
  clock.Advance(1999ms);
  press("discrete_1");
  EXPECT_TRUE(commands().empty());
  // Presses during the grace period still update the state, leaving the input Off.
  EXPECT_EQ(app->registry().Get("discrete_1")->State, devices::Power::Off);

  // At exactly 2000 ms the grace is over and the press fires.
  clock.Advance(1ms);
  press("discrete_1");
  EXPECT_EQ(commands(), (std::vector<std::string>{"relay_1=True"}));
}

TEST_F(EngineTest, ApplyMQTTKeepsOrClearsThePasswordAndReconnectsEachTime) {
  startWithDevices();
  // Each save reconnects, even with the same settings.
  auto apply = [&](const config::MQTT& m) {
    // Each save must produce exactly one new broker build, even when the settings have not
    // changed.
    int builds = broker.Builds();
    auto stored = app->ApplyMQTT(m);
    eventually([&] { return broker.Builds() != builds; });
    EXPECT_EQ(broker.Builds(), builds + 1);
    return stored;
  };
  config::MQTT m{.Host = "127.0.0.1", .Port = 1883, .Login = "ctl", .Password = "secret", .ClientID = "", .TLS = false,
                 .KeepAlive = 30, .Version = "5.0"};
  ASSERT_TRUE(apply(m));
  // A whitespace-only password under the same login keeps the stored one.
  m.Password = "  ";
  EXPECT_EQ(apply(m)->MQTT.Password, "secret");  // same login keeps it
  EXPECT_EQ(apply(m)->MQTT.Password, "secret");
  m.Login = "other";
  EXPECT_EQ(apply(m)->MQTT.Password, "");  // a new login clears it
  EXPECT_FALSE(app->Snapshot().MQTT.HasPassword);
  m.Password = "new";
  EXPECT_EQ(apply(m)->MQTT.Password, "new");
  EXPECT_TRUE(app->Snapshot().MQTT.HasPassword);
  auto texts = logTexts();
  // Each of the five saves is logged.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Параметры брокера сохранены"), 5);
}

TEST_F(EngineTest, OverlappingSavesLeaveTheNewestSettingsConnected) {
  startWithDevices();
  config::MQTT m{.Host = "127.0.0.1", .Port = 1883, .Login = "ctl", .Password = "", .ClientID = "", .TLS = false,
                 .KeepAlive = 30, .Version = "5.0"};
  // Twenty saves in a row, on ports 2001 to 2020, whose connection attempts overlap.
  for (int port = 2001; port <= 2020; ++port) {
    m.Port = port;
    ASSERT_TRUE(app->ApplyMQTT(m));
  }
  ASSERT_TRUE(eventually([&] { return app->mqtt().Status().Broker == "127.0.0.1:2020"; }));
  EXPECT_TRUE(app->mqtt().Connected());
  // Destroying the engine waits for every attempt, so the last back-end built must be the newest
  // one.
  app.reset();  // waits for every attempt: a straggler would have built a back-end after the newest
  EXPECT_EQ(broker.LastBuilt().Port, 2020);
}

TEST_F(EngineTest, ConnectsWithTheStoredProtocolVersion) {
  ASSERT_TRUE(store->Update([](config::Config& c) -> Result<void> {
    // Padding is trimmed, and "3.1" connects as MQTT 3.1.1.
    c.MQTT.Version = " 3.1 ";
    return {};
  }));
  startWithDevices();
  EXPECT_EQ(app->mqtt().Status().Version, "3.1.1");
  auto texts = logTexts();
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& text) {
    return text.starts_with("Подключение к tcp://127.0.0.1:1883 по MQTT 3.1.1 (клиент ");
  }));

  config::MQTT m = store->Get().MQTT;
  // An unrecognised version string ends up connecting with 5.0.
  m.Version = "3.1.0";
  ASSERT_TRUE(app->ApplyMQTT(m));
  EXPECT_TRUE(eventually([&] { return app->mqtt().Status().Version == "5.0"; }));
}

TEST_F(EngineTest, WarnsWhenNoDescriptionArrivesWithinFiveSeconds) {
  const std::string warning = "Конфигурация контроллера в retain-ветке не найдена — список устройств пуст";
  ASSERT_TRUE(store->Update([](config::Config& c) -> Result<void> {
    c.MQTT.Login = "";
    return {};
  }));
  startWithDevices();
  // Without a login there is nothing to subscribe to, and this is logged.
  EXPECT_TRUE(logged("Не указан логин брокера — не из чего собрать ветки топиков"));
  EXPECT_TRUE(broker.Subscribed().empty());
  broker.Up();
  // Waits until the description check is sleeping on the manual clock; at 4999 ms it is still
  // asleep.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.Advance(4999ms);
  EXPECT_EQ(clock.Sleepers(), 1);
  clock.Advance(1ms);
  // At 5000 ms the check wakes and logs the warning exactly once.
  ASSERT_TRUE(eventually([&] { return logCount(warning) == 1; }));

  // A description that arrives in time, even an empty one, keeps it quiet.
  broker.Up();
  // With an empty login the description topic has an empty prefix; even an empty retained payload
  // counts as arriving in time.
  broker.Deliver("/v1/client/configs/controllers", "", true);
  ASSERT_TRUE(clock.WaitForSleepers(1));
  take("log");
  clock.Advance(5000ms);
  // Destroying the engine ends the check, so any warning it issued would already be among the log
  // events.
  app.reset();  // waits for the check to end
  for (const Json& line : take("log")) EXPECT_NE(line["text"], warning);
}

}  // namespace
}  // namespace qzv::testing
