// An engine on a settings file of its own, a fake broker connection and a
// clock the test moves: the test delivers messages, moves time on and reads
// what the engine published and emitted.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "support/fake_connection.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace qzv::testing {

// A controller description with two relays, a switch, a dimmer and two
// inputs, all off.
inline const char* const kDescription = R"({"devices":[
  {"id":"relay_1","name":"Реле 1","State":"0"},{"id":"relay_2","name":"Реле 2","State":"0"},
  {"id":"switch_1","name":"Свет","State":"0"},{"id":"dimmer_1","name":"Диммер","Enabled":"0"},
  {"id":"discrete_1","name":"Кнопка 1","State":"0"},{"id":"discrete_2","name":"Кнопка 2","State":"0"}]})";

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = config::Store::Open((tmp / "config.json").string());
    ASSERT_TRUE(opened) << opened.error().text;
    store = std::move(*opened);
    ASSERT_TRUE(store->Update([](config::Config& c) -> Result<void> {
      c.MQTT.Host = "127.0.0.1";
      c.MQTT.Login = "ctl";
      return {};
    }));
  }

  void TearDown() override {
    app.reset();  // stops the engine's threads before the store goes
  }

  // A master with the given trigger and loads; the rest as normalised.
  static config::Master master(const std::string& id, const std::string& mode, std::vector<std::string> triggers,
                               std::vector<std::string> loads) {
    config::Master m;
    m.ID = id;
    m.Name = "Мастер " + id;
    m.Enabled = true;
    m.Mode = config::ParseMode(mode).value();
    m.Edge = config::Edge::Rising;
    m.Triggers = std::move(triggers);
    m.Loads = std::move(loads);
    return m;
  }

  void setMasters(std::vector<config::Master> masters) {
    ASSERT_TRUE(store->Update([&](config::Config& c) -> Result<void> {
      c.Masters = masters;
      return {};
    }));
  }

  // Starts the engine, waits for its connection and delivers the description.
  void startWithDevices() {
    app = std::make_unique<app::App>(*store, broker.Factory(), clock);
    events = app->hub().Subscribe();
    app->Start();
    ASSERT_TRUE(eventually([&] { return app->mqtt().Connected(); }));
    broker.Deliver("ctl/v1/client/configs/controllers", kDescription, true);
  }

  void state(const std::string& id, const std::string& value, bool retained = false) {
    broker.Deliver("ctl/v1/server/devices/" + id + "/State", value, retained);
  }

  // A trigger press: off → on (the rising edge) → off.
  void press(const std::string& id) {
    state(id, "1");
    state(id, "0");
  }

  // "id=payload" of every command published so far, in order.
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const auto& p : broker.Sent()) {
      auto id = p.topic.substr(std::string("ctl/v1/client/devices/").size());
      out.push_back(id.substr(0, id.find('/')) + "=" + p.payload);
    }
    return out;
  }

  // The commands published after the first `count`.
  std::vector<std::string> commandsAfter(size_t count) const {
    auto all = commands();
    return {all.begin() + static_cast<long>(std::min(count, all.size())), all.end()};
  }

  // Waits until `done` holds, which the engine's own threads bring about;
  // false when they do not within 10 s.
  static bool eventually(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // How often the activity log holds `text`.
  long logCount(const std::string& text) const {
    auto texts = logTexts();
    return std::count(texts.begin(), texts.end(), text);
  }

  // Texts of the activity log.
  std::vector<std::string> logTexts() const {
    std::vector<std::string> out;
    for (const auto& e : app->hub().Logs()) out.push_back(e.Text);
    return out;
  }

  bool logged(const std::string& text) const {
    auto texts = logTexts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }

  // Takes the events of `type` emitted so far (their data); events of other
  // types stay for later.
  std::vector<Json> take(const std::string& type) {
    std::shared_ptr<const std::string> bytes;
    while (events.queue->Pop(bytes, std::chrono::milliseconds(0)) == app::EventQueue::WaitResult::Event) {
      received.push_back(Json::parse(*bytes));
    }
    std::vector<Json> out;
    std::erase_if(received, [&](const Json& event) {
      if (event["type"] != type) return false;
      out.push_back(event["data"]);
      return true;
    });
    return out;
  }

  TempDir tmp;
  std::unique_ptr<config::Store> store;
  FakeConnection broker;
  ManualClock clock;
  std::unique_ptr<app::App> app;
  app::Hub::Subscription events;
  std::vector<Json> received;
};

}  // namespace qzv::testing
