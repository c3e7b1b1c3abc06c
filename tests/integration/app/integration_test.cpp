// The masters as other systems on the broker meet them: the engine in
// process with the integration enabled, a real mosquitto, the controller
// simulator, and a second client that watches the integration's topics and
// publishes commands.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "app/app.h"
#include "mqttc/client.h"
#include "support/margins.h"
#include "support/mosquitto.h"
#include "support/mqtt_probe.h"
#include "support/process.h"
#include "support/simulator_commands.h"
#include "support/temp_dir.h"

namespace qzv::testing {
namespace {

using namespace std::chrono_literals;

// The integration's topics are expected under this root, although start() leaves TopicRoot empty
// in the settings.
const std::string kRoot = "ctl/masterswitch";
const std::string kPrefix = "homeassistant";

// Runs every test once per MQTT protocol version, which start() writes into the settings.
class IntegrationOnBroker : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // This simulator has 3 relays, no switches and 1 input; the masters here use relay_1 and
    // relay_2.
    sim = std::make_unique<Process>(std::vector<std::string>{
        BuiltBinary("controller-sim"), "--host", "127.0.0.1", "--port", std::to_string(broker.port()), "--login",
        "ctl", "--relays", "3", "--switches", "0", "--inputs", "1"});
    ASSERT_TRUE(sim->WaitStdout("опубликовано описание", 15s)) << sim->Stderr();
    auto opened = config::Store::Open((tmp / "config.json").string());
    ASSERT_TRUE(opened) << opened.error().text;
    store = std::move(*opened);
  }

  // The watcher exists only if watch() ran, hence the check before disconnecting it.
  void TearDown() override {
    app.reset();
    if (watcher) watcher->Disconnect();
  }

  // The name "Свет " + id is how the discovery test tells the masters' devices apart.
  static config::Master master(const std::string& id, const std::string& mode) {
    config::Master m;
    m.ID = id;
    m.Name = "Свет " + id;
    m.Enabled = true;
    m.Mode = config::ParseMode(mode).value();
    m.Loads = {"relay_1", "relay_2"};
    return m;
  }

  // Connects the watcher, unless it is already.
  void watch() {
    if (watcher) return;
    watcher = std::make_unique<mqttc::Client>(probe.Handlers());
    mqttc::Options options;
    options.Host = "127.0.0.1";
    options.Port = broker.port();
    ASSERT_TRUE(watcher->Reconnect(options, {kRoot + "/#", kPrefix + "/#"}));
    ASSERT_TRUE(probe.WaitConnects(1, 5s));
  }

  // Starts the engine with the integration on under kRoot and kPrefix, watched.
  void start(std::vector<config::Master> masters) {
    watch();
    ASSERT_TRUE(store->Update([&](config::Config& c) -> Result<void> {
      c.MQTT.Host = "127.0.0.1";
      c.MQTT.Port = broker.port();
      c.MQTT.Login = "ctl";
      c.MQTT.ClientID = "box-1";
      c.MQTT.Version = GetParam();
      c.Integration = {.Enabled = true, .TopicRoot = "", .DiscoveryPrefix = kPrefix};
      c.Masters = std::move(masters);
      return {};
    }));
    app = std::make_unique<app::App>(*store);
    app->Start();
    ASSERT_TRUE(waitFor(kRoot + "/status", [](const std::string& p) { return p == "online"; })) << logs();
  }

  // Waits for a message on `topic` whose payload passes `wanted`, among those
  // after the first `from` messages the watcher received.
  template <typename Wanted>
  std::optional<std::string> waitFor(const std::string& topic, Wanted wanted, size_t from = 0,
                                     std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
      auto messages = probe.Messages();
      for (size_t i = from; i < messages.size(); ++i) {
        if (messages[i].Topic == topic && wanted(messages[i].Payload)) return messages[i].Payload;
      }
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }

  // Parsing without exceptions skips payloads that are not JSON, such as the empty payload that
  // clears a topic, instead of throwing.
  std::optional<Json> waitState(const std::string& id, std::function<bool(const Json&)> wanted, size_t from = 0) {
    auto payload = waitFor(kRoot + "/" + id + "/state", [&](const std::string& p) {
      auto state = Json::parse(p, nullptr, false);
      return !state.is_discarded() && wanted(state);
    }, from);
    if (!payload) return std::nullopt;
    return Json::parse(*payload);
  }

  // An empty payload is how MQTT removes a retained message from a topic.
  bool cleared(const std::string& topic, size_t from) {
    return waitFor(topic, [](const std::string& p) { return p.empty(); }, from).has_value();
  }

  // A failed publish fails the test, but ASSERT here returns only from this helper.
  void command(const std::string& topic, const std::string& payload, bool retain = false) {
    ASSERT_TRUE(watcher->Publish(kRoot + "/" + topic, payload, retain));
  }

  std::vector<std::string> commands() const { return SimulatorCommands(*sim); }
  bool waitCommands(size_t count) const { return WaitSimulatorCommands(*sim, count); }

  bool waitLogged(const std::string& text) const {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    do {
      for (const auto& e : app->hub().Logs()) {
        if (e.Text == text) return true;
      }
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  std::string logs() const {
    std::string out;
    if (app) {
      for (const auto& e : app->hub().Logs()) out += e.Text + "\n";
    }
    return out;
  }

  TempDir tmp;
  Mosquitto broker;
  std::unique_ptr<Process> sim;
  std::unique_ptr<config::Store> store;
  std::unique_ptr<app::App> app;
  MqttProbe probe;
  std::unique_ptr<mqttc::Client> watcher;
};

// The retained "off" is published before the engine exists, so the broker delivers it to the
// engine when the engine subscribes.
TEST_P(IntegrationOnBroker, CommandsFireTheMasterAndItsStateFollows) {
  // Left on the broker by some panel: the broker hands it to every new
  // connection, where it must never fire.
  watch();
  command("ms-1/set", "off", true);
  start({master("ms-1", "toggle")});
  const std::string replayed = "Интеграция: команда в ctl/masterswitch/ms-1/set пришла с флагом retain — не выполняю";
  EXPECT_TRUE(waitLogged(replayed)) << logs();
  // The first state has both loads counted, none on and no firing yet.
  auto first = waitState("ms-1", [](const Json& s) { return s["loadsTotal"] == 2; });
  ASSERT_TRUE(first) << logs();
  EXPECT_EQ(*first, Json::parse(R"({"name":"Свет ms-1","enabled":true,"mode":"toggle","loadsOn":0,"loadsTotal":2,)"
                                R"("inProgress":false,"lastFire":null})"));

  command("ms-1/set", "on");
  ASSERT_TRUE(waitCommands(2)) << logs();
  EXPECT_EQ(commands(), (std::vector<std::string>{"relay_1 ← True", "relay_2 ← True"}));
  auto on = waitState("ms-1", [](const Json& s) { return s["loadsOn"] == 2 && !s["lastFire"].is_null(); });
  ASSERT_TRUE(on) << logs();
  EXPECT_EQ((*on)["lastFire"]["source"], "mqtt");
  EXPECT_EQ((*on)["lastFire"]["action"], "on");
  // The trailing newline is accepted; with both loads on, toggle mode switches them off, bringing
  // the total to 4 commands.
  command("ms-1/set", "fire\n");  // by the mode: a toggle of loads that are on switches them off
  ASSERT_TRUE(waitCommands(4));
  EXPECT_TRUE(waitState("ms-1", [](const Json& s) { return s["loadsOn"] == 0; }));

  // Refused: each is one warning, and nothing is sent to the loads.
  struct Refused {
    std::string topic, payload;
    bool retain;
    std::string warning;
  };
  const std::vector<Refused> refused = {
      {"ms-1/set", "toggle", false,
       "Интеграция: неизвестная команда «toggle» в ctl/masterswitch/ms-1/set — ожидается on, off или fire"},
      {"ms-9/set", "on", false, "Интеграция: команда в ctl/masterswitch/ms-9/set не выполнена: "
                                "мастер-выключатель не найден"},
  };
  for (const auto& r : refused) {
    command(r.topic, r.payload, r.retain);
    EXPECT_TRUE(waitLogged(r.warning)) << r.warning << "\n" << logs();
  }
  // Nor on the next connection.
  auto connections = app->mqtt().ConnectionsMade();
  ASSERT_TRUE(app->ApplyMQTT(store->Get().MQTT));
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (app->mqtt().ConnectionsMade() == connections && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  auto replays = [&] {
    auto entries = app->hub().Logs();
    return std::count_if(entries.begin(), entries.end(), [&](const app::LogEntry& e) { return e.Text == replayed; });
  };
  // The broker hands the retained command to the new session as well, so its refusal must now be
  // logged twice.
  deadline = std::chrono::steady_clock::now() + 10s;
  while (replays() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(replays(), 2) << logs();
  // After this and the refusals above, 300 ms must pass with the count still at the 4 commands of
  // the accepted ones.
  command("ms-1/set", "", true);  // deletes the retained command, and is no command itself
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(commands().size(), 4u) << sim->Stdout();
}

TEST_P(IntegrationOnBroker, StateGoesOutAtMostFiveTimesASecondAndEndsWithTheLastValue) {
  start({master("ms-1", "toggle")});
  ASSERT_TRUE(waitState("ms-1", [](const Json& s) { return s["loadsTotal"] == 2; }));
  size_t before = probe.Messages().size();
  auto started = std::chrono::steady_clock::now();
  std::string flips;
  // Flips relay_1 41 times, ending with i = 40 and 1 - 0 = 1, so relay_1 ends on.
  for (int i = 0; i < 41; ++i) flips += "set relay_1 " + std::to_string(1 - i % 2) + "\n";
  sim->Send(flips + "set relay_2 1\n");  // ends with both on
  // Starting from `before` skips states published before the flips.
  ASSERT_TRUE(waitState("ms-1", [](const Json& s) { return s["loadsOn"] == 2; }, before)) << sim->Stdout();
  std::this_thread::sleep_for(600ms);  // a state still held back would go out in this time
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  auto messages = probe.Messages();
  std::vector<std::string> states;
  for (size_t i = before; i < messages.size(); ++i) {
    if (messages[i].Topic == kRoot + "/ms-1/state") states.push_back(messages[i].Payload);
  }
  // At five per second plus the first: over 2.4 s at most 2.4 × 5 + 1 = 13 states.
  EXPECT_LE(states.size(), static_cast<size_t>(seconds * 5) + 1) << seconds << " s";
  ASSERT_FALSE(states.empty());
  // The last state carries the final value even though intermediate ones were dropped.
  EXPECT_EQ(Json::parse(states.back())["loadsOn"], 2);
}

TEST_P(IntegrationOnBroker, DiscoveryFollowsTheMastersAndEverythingIsClearedWhenSwitchedOff) {
  // An identifier edited into the settings file that no topic can carry: the
  // master is left out with one warning, and the connection stays up.
  start({master("ms-1", "toggle"), master("ms-2", "restore"), master("x+y", "on")});
  EXPECT_TRUE(waitLogged("«Свет x+y»: не публикуется в MQTT — идентификатор «x+y» недопустим в топике "
                         "(допустимы латинские буквы, цифры, «_» и «-»)"));
  const std::regex topicForm(kPrefix + "/(button|sensor)/[A-Za-z0-9_-]+/[A-Za-z0-9_-]+/config");
  // The keys Home Assistant's MQTT discovery needs of each component, for the
  // entity and for the device it belongs to.
  const std::map<std::string, std::vector<std::string>> required = {
      {"button", {"command_topic", "payload_press"}},
      {"sensor", {"state_topic"}},
  };
  const std::vector<std::string> shared = {"name", "unique_id", "availability_topic", "device"};

  std::map<std::string, Json> discovery;  // topic → payload
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // Keeps the latest non-empty payload per topic until 8 arrive: two publishable masters with four
  // topics each, x+y being left out.
  while (discovery.size() < 8 && std::chrono::steady_clock::now() < deadline) {
    for (const auto& m : probe.Messages()) {
      if (m.Topic.starts_with(kPrefix + "/") && !m.Payload.empty()) discovery[m.Topic] = Json::parse(m.Payload);
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(discovery.size(), 8u) << logs();
  std::set<std::string> uniqueIds;
  std::map<std::string, std::set<std::string>> buttons;  // master → button names
  for (const auto& [topic, config] : discovery) {
    SCOPED_TRACE(topic);
    std::smatch form;
    ASSERT_TRUE(std::regex_match(topic, form, topicForm));
    for (const auto& key : required.at(form[1])) EXPECT_TRUE(config.contains(key)) << key;
    for (const auto& key : shared) EXPECT_TRUE(config.contains(key)) << key;
    const Json& device = config["device"];
    ASSERT_TRUE(device["identifiers"].is_array() && !device["identifiers"].empty());
    // Any device not named for ms-1 is taken as ms-2; the check on the next line catches a third
    // name.
    std::string id = device["name"] == "Свет ms-1" ? "ms-1" : "ms-2";
    EXPECT_EQ(device["name"], "Свет " + id);
    EXPECT_EQ(config["availability_topic"], kRoot + "/status");
    std::string unique = config["unique_id"];
    EXPECT_TRUE(unique.starts_with("box-1_" + id + "_")) << unique;
    uniqueIds.insert(unique);
    if (form[1] == "button") {
      EXPECT_EQ(config["command_topic"], kRoot + "/" + id + "/set");
      EXPECT_TRUE(std::set<std::string>({"fire", "on", "off"}).contains(config["payload_press"]));
      buttons[id].insert(config["name"]);
    } else {
      EXPECT_EQ(config["state_topic"], kRoot + "/" + id + "/state");
    }
  }
  // All 8 unique_ids differ.
  EXPECT_EQ(uniqueIds.size(), 8u);
  EXPECT_EQ(buttons["ms-1"], (std::set<std::string>{"Сработать", "Включить всё", "Выключить всё"}));

  // A deleted master: its state and its four discovery topics are cleared.
  size_t mark = probe.Messages().size();
  // Deleting ms-2 must clear its state topic and each of its discovery topics after the mark.
  ASSERT_TRUE(app->DeleteMaster("ms-2"));
  EXPECT_TRUE(cleared(kRoot + "/ms-2/state", mark));
  for (const auto& [topic, config] : discovery) {
    if (config["device"]["name"] == "Свет ms-2") {
      EXPECT_TRUE(cleared(topic, mark)) << topic;
    }
  }
  // Discovery off: the other master's discovery goes, its state stays.
  mark = probe.Messages().size();
  // An empty DiscoveryPrefix turns discovery off while the integration stays on.
  ASSERT_TRUE(app->ApplyIntegration({.Enabled = true, .TopicRoot = "", .DiscoveryPrefix = ""}));
  for (const auto& [topic, config] : discovery) {
    if (config["device"]["name"] == "Свет ms-1") {
      EXPECT_TRUE(cleared(topic, mark)) << topic;
    }
  }
  // The bad identifier and the changes above never caused a reconnect.
  EXPECT_EQ(app->mqtt().ConnectionsMade(), 1u);  // never dropped for a topic name
  // Switched off: nothing of it stays on the broker, as a newcomer sees.
  ASSERT_TRUE(app->ApplyIntegration({.Enabled = false, .TopicRoot = "", .DiscoveryPrefix = ""}));
  EXPECT_TRUE(cleared(kRoot + "/status", mark));
  EXPECT_TRUE(cleared(kRoot + "/ms-1/state", mark));
  // A new client receives whatever is still retained on subscribing; anything arriving within 500
  // ms fails the test.
  MqttProbe late;
  mqttc::Client newcomer(late.Handlers());
  mqttc::Options options;
  options.Host = "127.0.0.1";
  options.Port = broker.port();
  ASSERT_TRUE(newcomer.Reconnect(options, {kRoot + "/#", kPrefix + "/#"}));
  ASSERT_TRUE(late.WaitConnects(1, 5s));
  std::this_thread::sleep_for(500ms);
  for (const auto& m : late.Messages()) ADD_FAILURE() << "left on the broker: " << m.Topic << " " << m.Payload;
  newcomer.Disconnect();
}

// Names the instances V311 and V5.
INSTANTIATE_TEST_SUITE_P(Protocols, IntegrationOnBroker, ::testing::Values("3.1.1", "5.0"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param == "3.1.1" ? "V311" : "V5";
                         });

}  // namespace
}  // namespace qzv::testing
