// The engine in process against a real broker and the controller simulator.
#include <gtest/gtest.h>


#include "app/app.h"
#include "support/mosquitto.h"
#include "support/process.h"
#include "support/simulator_commands.h"
#include "support/margins.h"
#include "support/temp_dir.h"

namespace qzv::testing {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh temporary directory, its own broker and its own simulator before the
// engine starts. TearDown destroys the app first, while the broker and simulator members are still
// alive, since members are destroyed only after TearDown returns.
class EngineOnBroker : public ::testing::Test {
 protected:
  void SetUp() override {
    // The simulator offers 3 relays, 1 switch and 2 inputs, which is why the line awaited below
    // and the registry check expect 3 + 1 + 2 = 6 devices. Its login "ctl" is the same one start()
    // writes into the settings.
    sim = std::make_unique<Process>(std::vector<std::string>{
        BuiltBinary("controller-sim"), "--host", "127.0.0.1", "--port", std::to_string(broker.port()), "--login",
        "ctl", "--relays", "3", "--switches", "1", "--inputs", "2"});
    ASSERT_TRUE(sim->WaitStdout("опубликовано описание: устройств — 6", 15s)) << sim->Stderr();
    // The store's file sits in the per-test directory, so no test sees another's masters or
    // snapshots.
    auto opened = config::Store::Open((tmp / "config.json").string());
    ASSERT_TRUE(opened) << opened.error().text;
    store = std::move(*opened);
  }

  void TearDown() override { app.reset(); }

  // The settings are written to the store before the App is built from it. The subscription is
  // taken before Start, so the queue can hold what start-up emits, including the first "devices"
  // event awaited at the end.
  void start(std::vector<config::Master> masters) {
    ASSERT_TRUE(store->Update([&](config::Config& c) -> Result<void> {
      c.MQTT.Host = "127.0.0.1";
      c.MQTT.Port = broker.port();
      c.MQTT.Login = "ctl";
      c.Masters = std::move(masters);
      return {};
    }));
    app = std::make_unique<app::App>(*store);
    events = app->hub().Subscribe();
    app->Start();
    ASSERT_TRUE(nextEvent("devices", 15s)) << "no device description";
  }

  // value() throws on a mode name ParseMode rejects, so a typo in a test fails loudly. Every
  // master built here fires from discrete_1.
  static config::Master master(const std::string& id, const std::string& mode, std::vector<std::string> loads) {
    config::Master m;
    m.ID = id;
    m.Name = id;
    m.Enabled = true;
    m.Mode = config::ParseMode(mode).value();
    m.Triggers = {"discrete_1"};
    m.Loads = std::move(loads);
    return m;
  }

  // The data of the next event of `type`, skipping others.
  std::optional<Json> nextEvent(const std::string& type, std::chrono::milliseconds timeout) {
    // One deadline covers the whole wait. Each Pop waits only for the time still left: with 15 s
    // given and 4 s spent on other events, the next Pop waits at most 11 s. Events of other types
    // are consumed and lost to later calls.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::shared_ptr<const std::string> bytes;
    while (std::chrono::steady_clock::now() < deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (events.queue->Pop(bytes, left) != app::EventQueue::WaitResult::Event) break;
      auto event = Json::parse(*bytes);
      if (event["type"] == type) return event["data"];
    }
    return std::nullopt;
  }

  // Waits for a "device" event showing `id` in `state`.
  bool deviceBecomes(const std::string& id, const std::string& state) {
    // Each call to nextEvent gets a fresh 10 s, so a steady stream of other device events keeps
    // this waiting. It gives up only after 10 s with no device event at all.
    for (auto d = nextEvent("device", 10s); d; d = nextEvent("device", 10s)) {
      if ((*d)["id"] == id && (*d)["state"] == state) return true;
    }
    return false;
  }

  std::vector<std::string> commands() const { return SimulatorCommands(*sim); }
  bool waitCommands(size_t count) const { return WaitSimulatorCommands(*sim, count); }

  // Checks the log only as it is at the moment of the call, with no waiting, and needs an exact
  // match of the whole text.
  bool logged(const std::string& text) const {
    for (const auto& e : app->hub().Logs()) {
      if (e.Text == text) return true;
    }
    return false;
  }

  TempDir tmp;
  Mosquitto broker;
  std::unique_ptr<Process> sim;
  std::unique_ptr<config::Store> store;
  std::unique_ptr<app::App> app;
  app::Hub::Subscription events;
};

TEST_F(EngineOnBroker, LiveTriggerFiresInLoadOrderButNotWithinTwoSecondsOfConnecting) {
  start({master("m", "toggle", {"relay_3", "relay_1", "switch_1"})});
  EXPECT_TRUE(logged("Конфигурация контроллера получена: устройств — 6"));
  EXPECT_EQ(app->registry().Len(), 6u);
  auto connected = std::chrono::steady_clock::now();

  // This press falls inside the guard after connecting, so the input's changes are shown but no
  // load command may follow.
  sim->Send("press discrete_1\n");  // right after connecting: shown, but no firing
  ASSERT_TRUE(deviceBecomes("discrete_1", "True"));
  ASSERT_TRUE(deviceBecomes("discrete_1", "False"));
  EXPECT_TRUE(commands().empty());

  // `connected` was taken after start() returned, which is later than the actual connection, so
  // this sleep passes the guard with room to spare.
  std::this_thread::sleep_until(connected + testing::kPastConnectGuard);
  sim->Send("press discrete_1\n");
  ASSERT_TRUE(waitCommands(3)) << sim->Stdout();
  // Commands go out in the master's load order, relay_3 first, not in device-name order.
  EXPECT_EQ(commands(), (std::vector<std::string>{"relay_3 ← True", "relay_1 ← True", "switch_1 ← True"}));
  EXPECT_TRUE(deviceBecomes("switch_1", "True"));  // the simulated loads report back
  EXPECT_TRUE(logged("«m»: включение — команд отправлено 3 из 3 (источник: discrete_1)"));
}

TEST_F(EngineOnBroker, PacedSequenceIsCancelledByTheNextFiring) {
  auto m = master("p", "on", {"relay_1", "relay_2", "relay_3"});
  // With 800 ms between steps, the second firing comes after the first command and before the
  // second one, which cancels the first sequence.
  m.StepMs = 800;
  start({m});
  ASSERT_TRUE(app->FireMaster("p", std::nullopt));
  ASSERT_TRUE(waitCommands(1));
  ASSERT_TRUE(app->FireMaster("p", std::nullopt));
  ASSERT_TRUE(waitCommands(4));
  // One relay_1 from the cancelled sequence, then all three from the new one: 1 + 3 = 4 commands.
  EXPECT_EQ(commands(), (std::vector<std::string>{"relay_1 ← True", "relay_1 ← True", "relay_2 ← True",
                                                  "relay_3 ← True"}));
  EXPECT_TRUE(logged("«p»: последовательность прервана — отправлено 1 из 3"));
  // Progress records end with the second sequence's last two and its final one.
  std::vector<std::pair<int, bool>> progress;
  // Reads "masters" events until none arrives for 3 s; only records that carry a lastFire are
  // kept.
  for (auto masters = nextEvent("masters", 3s); masters; masters = nextEvent("masters", 3s)) {
    const Json& view = (*masters)[0];
    if (view.contains("lastFire")) progress.emplace_back(view["lastFire"]["applied"], view["lastFire"]["inProgress"]);
  }
  ASSERT_GE(progress.size(), 3u);
  using Records = std::vector<std::pair<int, bool>>;
  // The last three records are compared: two of three applied while still running, then the
  // finished state, which appears twice.
  EXPECT_EQ(Records(progress.end() - 3, progress.end()), (Records{{2, true}, {3, false}, {3, false}}));
}

TEST_F(EngineOnBroker, RestoreRoundTripKeepsItsSnapshotInTheSettingsFile) {
  start({master("r", "restore", {"relay_1", "relay_2", "relay_3"})});
  // Two loads on and relay_2 off, so the snapshot should name only relay_1 and relay_3.
  sim->Send("set relay_1 1\nset relay_3 1\n");
  ASSERT_TRUE(deviceBecomes("relay_3", "True"));

  // In restore mode, firing with loads on switches all three off and keeps a snapshot of those
  // that were on.
  ASSERT_TRUE(app->FireMaster("r", std::nullopt));
  ASSERT_TRUE(waitCommands(3));
  EXPECT_EQ(commands(), (std::vector<std::string>{"relay_1 ← False", "relay_2 ← False", "relay_3 ← False"}));
  // The file is reopened through a second store, so the snapshot is checked as written to disk,
  // not as held in memory.
  auto reopened = config::Store::Open(store->Path());
  ASSERT_TRUE(reopened);
  EXPECT_EQ((*reopened)->Get().Masters.at(0).Snapshot, (std::vector<std::string>{"relay_1", "relay_3"}));

  // The engine must see relay_3 off before the second firing, which should then restore the
  // snapshot.
  ASSERT_TRUE(deviceBecomes("relay_3", "False"));
  ASSERT_TRUE(app->FireMaster("r", std::nullopt));
  // The 3 earlier commands plus the 2 restored loads make 5; only relay_1 and relay_3 may be
  // switched back on.
  ASSERT_TRUE(waitCommands(5));
  auto sent = commands();
  EXPECT_EQ(std::vector<std::string>(sent.begin() + 3, sent.end()),
            (std::vector<std::string>{"relay_1 ← True", "relay_3 ← True"}));
}

TEST_F(EngineOnBroker, FireMasterWhileTheBrokerIsDown) {
  start({master("m", "on", {"relay_1"})});
  broker.Stop();
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (app->mqtt().Connected() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  auto refused = app->FireMaster("m", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "нет соединения с брокером");
  // A refused firing leaves no record of a last firing.
  EXPECT_FALSE(app->Masters().at(0).LastFire);
}

}  // namespace
}  // namespace qzv::testing
