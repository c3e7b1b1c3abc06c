// The facade and both back-ends against a real mosquitto.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "integration/mqttc/helpers.h"
#include "mqttc/no_delay.h"
#include "support/mosquitto.h"
#include "support/mqtt_probe.h"

namespace qzv::mqttc {
namespace {

using qzv::testing::Mosquitto;
using qzv::testing::MqttProbe;
using ::testing::HasSubstr;

class ConnectionTest : public ::testing::TestWithParam<std::string> {
 protected:
  std::string version() const { return GetParam(); }
  std::string url(const std::string& scheme, const std::string& host, int port) const {
    return scheme + "://" + host + ":" + std::to_string(port);
  }
  // Publishes a retained message through a client of the version under test.
  void seed(int port, const std::string& topic, const std::string& payload) {
    MqttProbe probe;
    Client client(probe.Handlers(), PahoConnFactory(FastTimings()));
    // A failed ASSERT inside this void helper only returns from seed and does not end the calling
    // test. The client is destroyed on return, so the retained message must already be stored by
    // the broker.
    ASSERT_TRUE(client.Reconnect(BrokerAt(port, version()), {}));
    ASSERT_TRUE(WaitState(client, mqttc::State::Connected, 5s));
    ASSERT_TRUE(client.Publish(topic, payload, true));
  }
};

TEST_P(ConnectionTest, ConnectsSubscribesAndGetsRetainedMessages) {
  Mosquitto broker;
  seed(broker.port(), "ctl/devices/a/State", "1");

  MqttProbe probe;
  Client client(probe.Handlers(), PahoConnFactory(FastTimings()));
  Options options = BrokerAt(broker.port(), version());
  // The "+" filter matches the seeded topic "ctl/devices/a/State". The other two filters match
  // nothing published here, but each still produces a subscription line and counts toward Subs.
  const std::vector<std::string> topics = {"ctl/devices/+/State", "ctl/config", "other/#"};
  ASSERT_TRUE(client.Reconnect(options, topics));
  ASSERT_TRUE(WaitState(client, mqttc::State::Connected, 5s));
  ASSERT_TRUE(probe.WaitMessages("ctl/devices/a/State", 1, 5s));

  const std::string url = this->url("tcp", "127.0.0.1", broker.port());
  auto lines = probe.Lines();
  // The five lines are the attempt, the success, and one subscription line for each of the three
  // filters. PrintToString puts every line into the failure message.
  ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
  // The parenthesis is escaped because it is regex syntax. The identifier is "qzv-masterswitch-"
  // followed by one to six digits, and the trailing ellipsis is a literal character.
  EXPECT_THAT(lines[0], ::testing::MatchesRegex("info Подключение к " + url + " по MQTT " + version() +
                                                " \\(клиент qzv-masterswitch-[0-9]{1,6}\\)…"));
  EXPECT_EQ(lines[1], "ok Подключено к брокеру " + url + " (MQTT " + version() + ")");
  for (size_t i = 0; i < topics.size(); ++i) EXPECT_EQ(lines[2 + i], "info Подписка: " + topics[i]);

  // The identifier in the log line is the one the broker sees, with the
  // protocol (p2 is mosquitto's name for 3.1.1), a clean start and keep-alive 30.
  std::string id = lines[0].substr(lines[0].find("(клиент ") + std::string("(клиент ").size());
  // The text after "(клиент " still ends in ")…". Cutting it at the first ')' turns
  // "qzv-masterswitch-42)…" into "qzv-masterswitch-42".
  id = id.substr(0, id.find(')'));
  EXPECT_THAT(broker.Log(), HasSubstr(" as " + id + " (p" + (version() == "3.1.1" ? "2" : "5") + ", c1, k30)"));
  // One SUBSCRIBE for all filters with 5.0, one per filter with 3.1.1.
  std::string log = broker.Log();
  int subscribes = 0;
  // Each search starts one past the previous match, so every occurrence is counted once and the
  // loop ends when find returns npos.
  for (auto at = log.find("Received SUBSCRIBE from " + id); at != std::string::npos;
       at = log.find("Received SUBSCRIBE from " + id, at + 1)) {
    ++subscribes;
  }
  EXPECT_EQ(subscribes, version() == "3.1.1" ? 3 : 1);

  mqttc::Status status = client.Status();
  // Unlike the log lines, the status gives host and port without a scheme.
  EXPECT_EQ(status.Broker, "127.0.0.1:" + std::to_string(broker.port()));
  EXPECT_EQ(status.Version, version());
  // Subs equals the number of filters passed to Reconnect, here three.
  EXPECT_EQ(status.Subs, 3);
  EXPECT_EQ(status.Error, "");
  // The wait comes first so the count is read only after the first connect has been reported. The
  // equality check then shows there was no second connect.
  EXPECT_TRUE(probe.WaitConnects(1, 5s));
  EXPECT_EQ(probe.Connects(), 1);
  // Only the seeded topic matches a filter, so the first message is the one awaited above.
  auto messages = probe.Messages();
  EXPECT_EQ(messages[0].Payload, "1");
  EXPECT_TRUE(messages[0].Retained);
}

// Without it, a command sent right after acknowledging a trigger's state
// waits for the broker's delayed ACK, some 40 ms.
TEST_P(ConnectionTest, TheBrokerConnectionSendsWithoutDelay) {
  Mosquitto broker;
  MqttProbe probe;
  Client client(probe.Handlers(), PahoConnFactory(FastTimings()));
  ASSERT_TRUE(client.Reconnect(BrokerAt(broker.port(), version()), {"ctl/config"}));
  ASSERT_TRUE(WaitState(client, mqttc::State::Connected, 5s));

  // Exactly one socket may lead to the broker's port: the one of the client under test.
  std::vector<int> sockets = SocketsTowards(broker.port());
  ASSERT_EQ(sockets.size(), 1u);
  int noDelay = 0;
  socklen_t size = sizeof noDelay;
  // TCP_NODELAY reads as nonzero when Nagle's algorithm is off for the socket.
  ASSERT_EQ(getsockopt(sockets[0], IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
  EXPECT_NE(noDelay, 0);
}

TEST_P(ConnectionTest, PublishesFromOnMessageWithSeveralInFlight) {
  Mosquitto broker;
  // Like an unpaced command sequence, each "go" sends three commands at once
  // from the delivering thread and then collects their outcomes in order.
  Client* self = nullptr;
  std::mutex mu;
  std::vector<std::string> outcomes;
  MqttProbe probe;
  // The handler reaches the client through self, which is set just after construction. Messages
  // only arrive after Reconnect, so self is set before the handler first runs.
  Client client(probe.Handlers([&](const Message& message) {
    if (message.Topic != "go") return;
    std::vector<PendingPublish> inFlight;
    for (int i = 1; i <= 3; ++i) {
      // All three publishes are started before any is waited on, so three are in flight at the
      // same time.
      inFlight.push_back(self->PublishAsync("out/" + std::to_string(i), message.Payload, false));
    }
    for (auto& publish : inFlight) {
      // This blocks the thread that delivered "go". The test passes only if acknowledgements still
      // complete while the delivering thread waits.
      Result<void> outcome = publish.Wait();
      std::lock_guard lock(mu);
      // outcomes is written from the delivering thread and read by the test thread, hence the
      // mutex.
      outcomes.push_back(outcome ? "ok" : outcome.error().text);
    }
  }),
                PahoConnFactory(FastTimings()));
  self = &client;
  ASSERT_TRUE(client.Reconnect(BrokerAt(broker.port(), version()), {"go"}));
  ASSERT_TRUE(WaitState(client, mqttc::State::Connected, 5s));

  MqttProbe observerProbe;
  Client observer(observerProbe.Handlers(), PahoConnFactory(FastTimings()));
  // The observer always uses 5.0. It only witnesses what the client under test sends.
  ASSERT_TRUE(observer.Reconnect(BrokerAt(broker.port(), "5.0"), {"out/#"}));
  ASSERT_TRUE(WaitState(observer, mqttc::State::Connected, 5s));
  // Waiting for the subscription ensures none of the out/ messages is published before the
  // observer can receive it.
  ASSERT_TRUE(observerProbe.WaitLine("Подписка: out/#", 5s));
  ASSERT_TRUE(observer.Publish("go", "True", false));

  ASSERT_TRUE(observerProbe.WaitMessages("out/3", 1, 10s));
  auto deadline = std::chrono::steady_clock::now() + 5s;
  // The condition is checked under the lock. The loop ends after three outcomes or five seconds,
  // whichever comes first.
  while (std::chrono::steady_clock::now() < deadline && [&] {
    std::lock_guard lock(mu);
    return outcomes.size() < 3;
  }()) {
    std::this_thread::sleep_for(10ms);
  }
  auto received = observerProbe.Messages();
  // The observer must get the messages in publishing order, out/1 to out/3, each carrying the "go"
  // payload unchanged.
  ASSERT_EQ(received.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(received[i].Topic, "out/" + std::to_string(i + 1));
    EXPECT_EQ(received[i].Payload, "True");
    EXPECT_FALSE(received[i].Retained);
  }
  std::lock_guard lock(mu);
  EXPECT_EQ(outcomes, (std::vector<std::string>{"ok", "ok", "ok"}));
}

TEST_P(ConnectionTest, BrokerDownAtStartKeepsTryingUntilItComesUp) {
  Mosquitto broker;
  // The broker keeps its port but nothing listens on it, so every attempt is refused.
  broker.Stop();
  // The first 10 s are the subject; attempts every 3 s keep the moment
  // Reconnect returns clear of an attempt.
  Timings timings = FastTimings();
  timings.firstConnection = 10s;
  timings.retry = 3s;
  MqttProbe probe;
  Client client(probe.Handlers(), PahoConnFactory(timings));
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.Reconnect(BrokerAt(broker.port(), version()), {"a"}));
  double took = SecondsSince(start);
  mqttc::Status status = client.Status();
  // Reconnect blocks for the whole first-connection window (10 s) and then returns true while
  // attempts go on in the background.
  EXPECT_GE(took, 9.9);
  EXPECT_LT(took, 12.0);
  EXPECT_EQ(status.State, mqttc::State::Connecting);
  EXPECT_EQ(status.Error, "брокер не ответил, попытки продолжаются");
  // With 5.0 the client must not report itself connected. With 3.1.1 Connected() is not checked.
  EXPECT_FALSE(client.Connected() && version() == "5.0");
  if (version() == "5.0") {
    // With a 3 s retry, a 10 s window holds at least three failed attempts.
    EXPECT_GE(
        probe.CountLines("error Ошибка подключения: failed to connect to " + url("tcp", "127.0.0.1", broker.port())),
        3);
  }

  broker.Start();
  // Six seconds covers one 3 s retry interval plus the connection itself.
  ASSERT_TRUE(WaitState(client, mqttc::State::Connected, 6s));
  EXPECT_TRUE(probe.WaitLine(
      "ok Подключено к брокеру " + url("tcp", "127.0.0.1", broker.port()) + " (MQTT " + version() + ")", 1s));
  EXPECT_TRUE(probe.WaitLine("info Подписка: a", 5s));
}

TEST_P(ConnectionTest, ReconnectsAfterABrokerRestartAndSubscribesAgain) {
  Mosquitto broker;
  seed(broker.port(), "ctl/config", "{}");
  MqttProbe probe;
  Client client(probe.Handlers(), PahoConnFactory(FastTimings()));
  ASSERT_TRUE(client.Reconnect(BrokerAt(broker.port(), version()), {"ctl/config", "ctl/devices/#"}));
  ASSERT_TRUE(probe.WaitMessages("ctl/config", 1, 5s));

  broker.Stop();
  // The two back-ends report the loss with different log lines.
  const std::string lostLine =
      version() == "3.1.1" ? "error Соединение с брокером потеряно: " : "error Ошибка клиента MQTT: ";
  ASSERT_TRUE(probe.WaitLine(lostLine, 5s));
  EXPECT_NE(client.Status().State, mqttc::State::Connected);
  EXPECT_EQ(client.Status().Subs, 2);  // still counted while re-establishing
  // The loss is reported after its log line, on another thread.
  EXPECT_TRUE(probe.WaitLost(1, 5s));
  EXPECT_EQ(probe.Lost().size(), 1u);

  broker.Start();
  // Two "connected" lines means the client has reconnected once after the restart.
  ASSERT_TRUE(probe.WaitLines("ok Подключено к брокеру", 2, 10s));
  EXPECT_TRUE(probe.WaitLines("info Подписка: ctl/devices/#", 2, 5s));
  EXPECT_TRUE(probe.WaitMessages("ctl/config", 2, 5s));  // the retained message again
  EXPECT_TRUE(probe.Messages().back().Retained);
  EXPECT_TRUE(WaitState(client, mqttc::State::Connected, 5s));
  // The second connect is the reconnection after the restart.
  EXPECT_TRUE(probe.WaitConnects(2, 5s));
  EXPECT_EQ(probe.Connects(), 2);
  if (version() == "3.1.1") {
    // Only the 3.1.1 back-end logs a reconnection line.
    EXPECT_GE(probe.CountLines("info Переподключение к брокеру…"), 1);
  }
}

TEST_P(ConnectionTest, TlsChecksTheCertificateAgainstTheHostName) {
  Mosquitto broker(Mosquitto::Options{.tls = true, .users = {}});
  broker.TrustCA();
  MqttProbe probe;
  Client client(probe.Handlers(), PahoConnFactory(FastTimings()));
  Options options = BrokerAt(broker.tlsPort(), version());
  options.TLS = true;
  // The test certificate names "localhost", so verification succeeds under that host name.
  options.Host = "localhost";
  ASSERT_TRUE(client.Reconnect(options, {"a"}));
  ASSERT_TRUE(WaitState(client, mqttc::State::Connected, 5s));
  EXPECT_TRUE(probe.WaitLine("Подключено к брокеру " + url("ssl", "localhost", broker.tlsPort()), 1s));

  // The certificate names "localhost" only, so the same broker is refused by
  // its address.
  options.Host = "127.0.0.1";
  // Reconnect accepts the new options and returns true. The certificate failure only shows later
  // in Status().Error.
  ASSERT_TRUE(client.Reconnect(options, {"a"}));
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (client.Status().Error.find("failed to connect") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  mqttc::Status status = client.Status();
  EXPECT_EQ(status.State, mqttc::State::Connecting);
  EXPECT_THAT(status.Error, HasSubstr("failed to connect to " + url("ssl", "127.0.0.1", broker.tlsPort())));
  EXPECT_THAT(status.Error, HasSubstr("certificate is not trusted or does not name the host"));
  // The refused attempt does not count as a connect, so the count stays at the one from the first
  // session.
  EXPECT_EQ(probe.Connects(), 1);
}

TEST_P(ConnectionTest, WrongPasswordShowsTheBrokersRefusal) {
  Mosquitto broker(Mosquitto::Options{.tls = false, .users = {{"ctl", "secret"}}});
  MqttProbe probe;
  Client client(probe.Handlers(), PahoConnFactory(FastTimings()));
  Options options = BrokerAt(broker.port(), version());
  options.Login = "ctl";
  options.Password = "wrong";
  ASSERT_TRUE(client.Reconnect(options, {"a"}));
  // The texts carry the protocol's "not authorized" code: 5 in a 3.1.1 CONNACK, 135 as a 5.0
  // reason code.
  const std::string refusal = version() == "3.1.1" ? "server denied connect (reason: 5): not authorized"
                                                   : "server denied connect (reason: 135): Not authorized";
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (client.Status().Error != refusal && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(client.Status().Error, refusal);
  // A refusal does not stop the client, which stays Connecting and keeps retrying.
  EXPECT_EQ(client.Status().State, mqttc::State::Connecting);

  options.Password = "secret";
  // The same client connects once Reconnect is called with the right password.
  ASSERT_TRUE(client.Reconnect(options, {"a"}));
  EXPECT_TRUE(WaitState(client, mqttc::State::Connected, 5s));
}

// Each test runs once with "3.1.1" and once with "5.0", named V311 and V5.
INSTANTIATE_TEST_SUITE_P(Versions, ConnectionTest, ::testing::Values("3.1.1", "5.0"), VersionName);

}  // namespace
}  // namespace qzv::mqttc
