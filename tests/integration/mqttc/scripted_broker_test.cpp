// What a real broker does not do on cue, against the scripted fake broker:
// DISCONNECT with a reason, never acknowledging, answering late, and what
// the client puts on the wire.
#include <future>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "integration/mqttc/helpers.h"
#include "support/fake_broker.h"
#include "support/mqtt_probe.h"

namespace qzv::mqttc {
namespace {

using qzv::testing::FakeBroker;
using qzv::testing::MqttProbe;

class ScriptedBrokerTest : public ::testing::TestWithParam<std::string> {
 protected:
  std::string version() const { return GetParam(); }
};

TEST_P(ScriptedBrokerTest, ConnectCarriesTheOptions) {
  FakeBroker broker({"connack,suback,close", "connack,serve"});
  MqttProbe probe;
  Client client(probe.Handlers(), PahoConnFactory(FastTimings()));
  Options options = BrokerAt(broker.port(), version());
  options.Password = "secret";  // without a login
  options.KeepAlive = 100000;   // beyond the protocol's 16 bits
  options.ClientID = "  panel-7 ";
  ASSERT_TRUE(client.Reconnect(options, {"a"}));

  Json first = broker.Await("CONNECT", 1, 5s);
  EXPECT_EQ(first["protocol"], version() == "3.1.1" ? 4 : 5);
  EXPECT_EQ(first["clientId"], "panel-7");
  EXPECT_EQ(first["keepAlive"], 65535);
  EXPECT_TRUE(first["username"].is_null());
  // 3.1.1 has no password without a user name; 5.0 sends it alone.
  EXPECT_EQ(first["password"], version() == "5.0");
  EXPECT_EQ(first["cleanStart"], true);
  // After the broker drops the connection, 5.0 resumes its session (kept 60 s).
  Json second = broker.Await("CONNECT", 2, 5s);
  EXPECT_EQ(second["cleanStart"], version() == "3.1.1");
  if (version() == "5.0") {
    EXPECT_EQ(first["sessionExpiry"], 60);
    EXPECT_EQ(second["sessionExpiry"], 60);
  }
  EXPECT_EQ(broker.Await("SUBSCRIBE", 2, 5s)["filters"], Json::array({"a"}));
  EXPECT_TRUE(probe.WaitLine("(клиент panel-7)", 1s));
}

TEST_P(ScriptedBrokerTest, RetriesTheFirstConnectionEveryFiveSeconds) {
  FakeBroker broker({"close"});
  Timings timings = FastTimings();
  timings.firstConnection = 500ms;
  timings.retry = 5s;  // the subject
  MqttProbe probe;
  Client client(probe.Handlers(), PahoConnFactory(timings));
  ASSERT_TRUE(client.Reconnect(BrokerAt(broker.port(), version()), {"a"}));
  double t1 = broker.Await("CONNECT", 1, 5s)["t"];
  double t2 = broker.Await("CONNECT", 2, 10s)["t"];
  double t3 = broker.Await("CONNECT", 3, 10s)["t"];
  EXPECT_GT(t2 - t1, 4.9);
  EXPECT_LT(t2 - t1, 6.5);
  EXPECT_GT(t3 - t2, 4.9);
  EXPECT_LT(t3 - t2, 6.5);
  EXPECT_EQ(client.Status().State, mqttc::State::Connecting);
}

TEST_P(ScriptedBrokerTest, UnacknowledgedPublishTimesOutAndIsNeverSentLater) {
  // The broker takes the PUBLISH without acknowledging it, then drops the
  // connection and accepts the next one.
  FakeBroker broker({"connack,suback,mute=6,close", "connack,suback,sleep=0.5,close", "connack,serve"});
  MqttProbe probe;
  Client client(probe.Handlers(), PahoConnFactory(FastTimings()));
  ASSERT_TRUE(client.Reconnect(BrokerAt(broker.port(), version()), {"a"}));
  ASSERT_TRUE(WaitState(client, mqttc::State::Connected, 5s));

  auto start = std::chrono::steady_clock::now();
  Result<void> published = client.Publish("ctl/devices/lamp/K1", "True", false);
  double took = SecondsSince(start);
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().text, "таймаут публикации в ctl/devices/lamp/K1");
  EXPECT_GT(took, 4.9);
  EXPECT_LT(took, 6.0);
  EXPECT_EQ(broker.Await("PUBLISH", 1, 1s)["conn"], 1);

  // The next session starts clean and Paho has nothing left to send again:
  // the light does not switch minutes after the user saw the error.
  EXPECT_EQ(broker.Await("CONNECT", 2, 10s)["cleanStart"], true);
  broker.Await("SUBSCRIBE", 2, 5s);
  EXPECT_EQ(broker.Count("PUBLISH"), 1);
  // Only that once: the session after it is resumed again.
  EXPECT_EQ(broker.Await("CONNECT", 3, 10s)["cleanStart"], version() == "3.1.1");
  ASSERT_TRUE(WaitState(client, mqttc::State::Connected, 5s));
  EXPECT_TRUE(client.Publish("ctl/devices/lamp/K1", "False", false));
}

TEST_P(ScriptedBrokerTest, CloseDuringAnAttemptASubscribeOrAPublishIsPrompt) {
  struct Case {
    std::string name;
    std::string script;
  };
  for (const Case& c :
       std::vector<Case>{{"attempt", "mute"}, {"subscribe", "connack,mute"}, {"publish", "connack,suback,mute"}}) {
    SCOPED_TRACE(c.name);
    FakeBroker broker({c.script});
    MqttProbe probe;
    Timings timings = FastTimings();
    timings.firstConnection = 500ms;
    Client client(probe.Handlers(), PahoConnFactory(timings));
    ASSERT_TRUE(client.Reconnect(BrokerAt(broker.port(), version()), {"a"}));
    std::optional<PendingPublish> pending;
    if (c.name == "subscribe") {
      ASSERT_TRUE(probe.WaitLine("Подключено к брокеру", 5s));
    }
    if (c.name == "publish") {
      ASSERT_TRUE(WaitState(client, mqttc::State::Connected, 5s));
      pending = client.PublishAsync("t", "True", false);
      broker.Await("PUBLISH", 1, 5s);
    }

    auto start = std::chrono::steady_clock::now();
    client.Disconnect();
    double took = SecondsSince(start);
    std::cout << "Disconnect during " << c.name << " with MQTT " << version() << ": " << took << " s\n";
    EXPECT_LT(took, version() == "3.1.1" ? 2.0 : 3.0);  // measured: 1.1 s and 2.1 s
    EXPECT_EQ(client.Status().State, mqttc::State::Disconnected);
    if (pending) {
      start = std::chrono::steady_clock::now();
      Result<void> outcome = pending->Wait();
      EXPECT_LT(SecondsSince(start), 0.5);
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().text, "таймаут публикации в t");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, ScriptedBrokerTest, ::testing::Values("3.1.1", "5.0"), VersionName);

// mosquitto closes the socket instead; only a scripted broker sends DISCONNECT.
TEST(BrokerDisconnectTest, ShowsTheReasonStringOrTheCode) {
  struct Case {
    std::string step;
    std::string text;
  };
  for (const Case& c :
       std::vector<Case>{{"disconnect=142", "код 142"}, {"disconnect=137:Сервер перегружен", "Сервер перегружен"}}) {
    SCOPED_TRACE(c.step);
    // The next attempt is never answered, so the status stays put.
    FakeBroker broker({"connack,suback," + c.step, "mute"});
    MqttProbe probe;
    Client client(probe.Handlers(), PahoConnFactory(FastTimings()));
    ASSERT_TRUE(client.Reconnect(BrokerAt(broker.port(), "5.0"), {"a"}));
    EXPECT_TRUE(probe.WaitLine("warn Брокер разорвал соединение: " + c.text, 5s));
    broker.Await("CONNECT", 2, 5s);
    mqttc::Status status = client.Status();
    EXPECT_EQ(status.State, mqttc::State::Connecting);
    EXPECT_EQ(status.Error, c.text);
    EXPECT_TRUE(probe.Lost().empty());
  }
}

// With 3.1.1 the back-end counts as connected while it re-establishes a lost
// connection, so a publish may wait within its 5 s for the connection; with
// 5.0 it is refused at once. Nothing ever goes out after its caller saw a
// failure.
TEST(PublishDuringReconnectionTest, WaitsWithinItsTimeOrIsDropped) {
  struct Case {
    std::string version;
    double answerAfter;   // seconds until the broker accepts the reconnection
    std::string outcome;  // "ok" or the error
    bool sent;
  };
  for (const Case& c : std::vector<Case>{{"3.1.1", 2, "ok", true},
                                         {"3.1.1", 7, "таймаут публикации в cmd", false},
                                         {"5.0", 2, "нет соединения с брокером", false}}) {
    SCOPED_TRACE(c.version + " after " + std::to_string(c.answerAfter) + " s");
    FakeBroker broker({"connack,suback,close", "sleep=" + std::to_string(c.answerAfter) + ",connack,serve"});
    MqttProbe probe;
    Client client(probe.Handlers(), PahoConnFactory(FastTimings()));
    ASSERT_TRUE(client.Reconnect(BrokerAt(broker.port(), c.version), {"a"}));
    broker.Await("CONNECT", 2, 5s);  // the connection was lost and is being re-established

    Result<void> published = client.Publish("cmd", "True", false);
    EXPECT_EQ(published ? "ok" : published.error().text, c.outcome);
    broker.Await("SUBSCRIBE", 2, 10s);
    // The broker reports a PUBLISH before acknowledging it, but its report
    // may still be on the way to us when the acknowledgement has arrived.
    if (c.sent) broker.Await("PUBLISH", 1, 5s);
    EXPECT_EQ(broker.Count("PUBLISH"), c.sent ? 1 : 0);
  }
}

}  // namespace
}  // namespace qzv::mqttc
