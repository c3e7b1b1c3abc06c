// Switching single devices, administering masters, and the views.
#include <filesystem>
#include <regex>

#include "engine_fixture.h"

namespace qzv::testing {
namespace {

TEST_F(EngineTest, SetDevice) {
  // An unknown device, a read-only device and a lost broker connection are each refused with their
  // own text, and the offline refusal adds no log line. Once connected, the command goes out
  // unretained as True on the device's Enabled topic and is logged.
  startWithDevices();
  EXPECT_EQ(app->SetDevice("nosuch_1", true).error().text, "устройство nosuch_1 не найдено");
  EXPECT_EQ(app->SetDevice("discrete_1", true).error().text, "устройство discrete_1 доступно только для чтения");
  broker.SetConnected(false);
  auto logs = app->hub().Logs().size();
  EXPECT_EQ(app->SetDevice("relay_1", true).error().text, "нет соединения с брокером");
  EXPECT_EQ(app->hub().Logs().size(), logs);
  broker.SetConnected(true);
  ASSERT_TRUE(app->SetDevice("dimmer_1", true));
  EXPECT_EQ(broker.Sent().back().topic, "ctl/v1/client/devices/dimmer_1/Enabled");
  EXPECT_EQ(broker.Sent().back().payload, "True");
  EXPECT_FALSE(broker.Sent().back().retain);
  EXPECT_EQ(logTexts().back(), "ctl/v1/client/devices/dimmer_1/Enabled ← True");
  EXPECT_EQ(app->registry().Get("dimmer_1")->State, devices::Power::Off);  // until the controller reports it
}

TEST_F(EngineTest, NewMastersNeverTakeAnIdentifierInUse) {
  // Identifiers for the next few seconds of milliseconds are taken already,
  // as two saves within one millisecond would find them.
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch()).count();
  std::vector<config::Master> taken;
  // ms-<now> through ms-<now+2999> are all taken, which covers three seconds of millisecond
  // identifiers.
  for (int i = 0; i < 3000; ++i) taken.push_back(master("ms-" + std::to_string(now + i), "on", {}, {"relay_1"}));
  setMasters(taken);
  startWithDevices();
  // An empty identifier makes SaveMaster assign one. Both saves append, giving 3002 masters with
  // the new ones at indexes 3000 and 3001, each with a distinct 13-digit identifier.
  auto m = master("", "restore", {"discrete_1"}, {"relay_1"});
  ASSERT_TRUE(app->SaveMaster(m, std::nullopt));
  ASSERT_TRUE(app->SaveMaster(m, std::nullopt));
  auto masters = store->Get().Masters;
  ASSERT_EQ(masters.size(), 3002u);
  std::regex id("ms-\\d{13}");
  EXPECT_TRUE(std::regex_match(masters[3000].ID, id)) << masters[3000].ID;
  EXPECT_TRUE(std::regex_match(masters[3001].ID, id)) << masters[3001].ID;
  EXPECT_NE(masters[3000].ID, masters[3001].ID);
  EXPECT_TRUE(logged("Мастер-выключатель «Мастер » сохранён (нагрузок: 1, триггеров: 1)"));
}

TEST_F(EngineTest, SaveMasterKeepsTheSnapshotUnlessGiven) {
  startWithDevices();
  auto m = master("", "restore", {"discrete_1"}, {"relay_1"});
  ASSERT_TRUE(app->SaveMaster(m, std::nullopt));
  ASSERT_TRUE(app->SaveMaster(m, std::nullopt));
  auto masters = store->Get().Masters;
  ASSERT_EQ(masters.size(), 2u);

  auto stored = masters[0];
  // The snapshot is changed in the store directly, so the next save shows whether nullopt keeps
  // it.
  ASSERT_TRUE(store->Update([&](config::Config& c) -> Result<void> {
    c.Masters[0].Snapshot = {"relay_1"};
    return {};
  }));
  stored.Name = "Новое имя";
  ASSERT_TRUE(app->SaveMaster(stored, std::nullopt));
  EXPECT_EQ(store->Get().Masters[0].Snapshot, std::vector<std::string>{"relay_1"});
  EXPECT_EQ(store->Get().Masters[0].Name, "Новое имя");
  // An explicit empty list does clear the snapshot. Saving a known ID updates in place, so the
  // count stays 2.
  ASSERT_TRUE(app->SaveMaster(stored, std::vector<std::string>{}));
  EXPECT_TRUE(store->Get().Masters[0].Snapshot.empty());
  EXPECT_EQ(store->Get().Masters.size(), 2u);

  take("masters");
  auto logs = app->hub().Logs().size();
  // Deleting an unknown ID still succeeds and announces the masters list once, but logs nothing.
  ASSERT_TRUE(app->DeleteMaster("nosuch"));
  EXPECT_EQ(app->hub().Logs().size(), logs);
  EXPECT_EQ(take("masters").size(), 1u);
  ASSERT_TRUE(app->DeleteMaster(stored.ID));
  EXPECT_EQ(logTexts().back(), "Мастер-выключатель «Новое имя» удалён");
  EXPECT_EQ(store->Get().Masters.size(), 1u);
}

TEST_F(EngineTest, ViewsCountLoadsAndNameWhatIsMissing) {
  setMasters({master("m", "on", {"nosuch_9"}, {"relay_1", "relay_2", "nosuch_3", "relay_1"})});
  startWithDevices();
  // The loads are relay_1 twice, relay_2 and the unknown nosuch_3, and the trigger is the unknown
  // nosuch_9. With relay_1 on, loadsTotal is 3 because the unknown load is left out, and missing
  // lists both unknown names.
  state("relay_1", "1");
  Json view = app->Masters();
  EXPECT_EQ(view[0]["loadsOn"], 2);  // listed twice, counted twice
  EXPECT_EQ(view[0]["loadsTotal"], 3);
  EXPECT_EQ(view[0]["missing"], Json({"nosuch_3", "nosuch_9"}));
  EXPECT_FALSE(view[0].contains("lastFire"));
  EXPECT_EQ(view[0]["snapshot"], Json::array());

  Json snapshot = Json::parse(app::EncodeSnapshot(app->Snapshot()));
  std::vector<std::string> keys;
  for (const auto& [key, value] : snapshot.items()) keys.push_back(key);
  // The key order of the snapshot is checked, not just its set of keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "mqtt", "devices", "masters", "logs", "configTopic", "configPath",
                                            "version", "buildTime"}));
  EXPECT_EQ(snapshot["devices"].size(), app->registry().Len());
  EXPECT_EQ(snapshot["configTopic"], "ctl/v1/client/configs/controllers");
  EXPECT_EQ(snapshot["configPath"], (tmp / "config.json").string());
  EXPECT_EQ(snapshot["version"], "1.2.1");
  // The snapshot carries no password, only hasPassword.
  EXPECT_FALSE(snapshot["mqtt"].contains("password"));
  EXPECT_EQ(snapshot["mqtt"]["hasPassword"], false);
}

// A backup brings the broker settings and the masters; the box keeps its web
// access section, its password for the same broker host and login, and its
// web address unless asked, and reconnects only for other broker settings or
// device types.
TEST_F(EngineTest, RestoreSettingsKeepsWhatBelongsToTheBoxAndReconnectsForNewBrokerOrDeviceTypes) {
  // The box holds a password and a web host list that the backup below lacks.
  ASSERT_TRUE(store->Update([](config::Config& c) -> Result<void> {
    c.MQTT.Password = "secret";
    c.Web.Hosts = {"panel.local"};
    return {};
  }));
  startWithDevices();
  take("masters");
  config::Config backup = store->Get();
  // The backup differs in web address, web section, password and broker port; the port alone calls
  // for one rebuild.
  backup.WebAddr = ":9000";
  backup.Web = {};
  backup.MQTT.Password = "";
  backup.MQTT.Port = 2001;
  backup.Masters = {master("ms-1", "on", {"discrete_1"}, {"relay_1"}), master("ms-2", "off", {}, {"nosuch_1"})};

  int builds = broker.Builds();
  // With false, the box keeps its web address :8477. The password for the same host and login is
  // kept, so the rebuilt back-end still gets secret.
  auto restored = app->RestoreSettings(backup, false);
  ASSERT_TRUE(restored) << restored.error().text;
  ASSERT_TRUE(eventually([&] { return broker.Builds() == builds + 1; }));
  EXPECT_EQ(broker.LastBuilt().Port, 2001);
  EXPECT_EQ(broker.LastBuilt().Password, "secret");
  EXPECT_EQ(restored->MQTT.Password, "secret");
  EXPECT_EQ(restored->WebAddr, ":8477");
  EXPECT_EQ(restored->Web.Hosts, std::vector<std::string>{"panel.local"});
  EXPECT_EQ(store->Get().Masters.size(), 2u);
  Json views = app->Masters();
  EXPECT_EQ(views[1]["missing"], Json({"nosuch_1"}));
  // Exactly one masters announcement for the whole restore, not one per master.
  EXPECT_EQ(take("masters").size(), 1u);
  auto logs = app->hub().Logs();
  auto line = std::find_if(logs.begin(), logs.end(), [](const app::LogEntry& e) {
    return e.Text == "Настройки загружены из резервной копии (мастер-выключателей: 2)";
  });
  ASSERT_NE(line, logs.end());
  EXPECT_EQ(line->Level, LogLevel::Ok);
  EXPECT_TRUE(std::filesystem::exists(store->BackupPath()));

  // A different login drops the kept password, which belonged to the old login, and true takes the
  // backup's web address.
  backup.MQTT.Login = "other";
  restored = app->RestoreSettings(backup, true);
  ASSERT_TRUE(restored) << restored.error().text;
  ASSERT_TRUE(eventually([&] { return broker.Builds() == builds + 2; }));
  EXPECT_EQ(broker.LastBuilt().Login, "other");
  EXPECT_EQ(restored->MQTT.Password, "");  // another login: the password was not for it
  EXPECT_EQ(restored->WebAddr, ":9000");

  // The same settings a second time build no new back-end: Builds stays two above its start after
  // the wait.
  ASSERT_TRUE(app->RestoreSettings(backup, true));
  // An attempt would build its back-end within microseconds; this waits far longer.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(broker.Builds(), builds + 2);

  // New device types change what is subscribed and how the description reads.
  backup.DeviceTypes["Sensor"] = config::DeviceType{.Property = "Level", .Controllable = false};
  // Only the device types differ now, and that too rebuilds; the new type's Level property shows
  // up in the subscriptions.
  ASSERT_TRUE(app->RestoreSettings(backup, true));
  ASSERT_TRUE(eventually([&] { return broker.Builds() == builds + 3; }));
  auto subscribed = broker.Subscribed();
  EXPECT_NE(std::find(subscribed.begin(), subscribed.end(), "other/v1/server/devices/+/Level"), subscribed.end())
      << ::testing::PrintToString(subscribed);
}

}  // namespace
}  // namespace qzv::testing
