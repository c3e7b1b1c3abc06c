// The facade's state table, options and overlapping calls, with back-ends
// that the test drives through the same interface the real ones use.
#include "mqttc/client.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/mqtt_probe.h"

namespace qzv::mqttc {
namespace {

using namespace std::chrono_literals;
using qzv::testing::MqttProbe;

// A back-end whose first connection the test decides.
class FakeConn : public conn {
 public:
  // Keeps the facade and the arguments it was built with. Tests can then read what Client passed
  // and drive the facade's reports themselves.
  FakeConn(Facade& facade, Options options, std::string clientID, std::vector<std::string> topics)
      : facade(facade), options(std::move(options)), clientID(std::move(clientID)), topics(std::move(topics)) {}

  // Blocks until the test decides the first connection or the backend is closed. A close wins and
  // reports not connected, even if the test said up.
  bool awaitFirstConnection() override {
    std::unique_lock lock(mu);
    changed.wait(lock, [this] { return closed || firstDecided; });
    return firstUp && !closed;
  }
  // Notifies after releasing the lock, so a waiting awaitFirstConnection wakes and returns at
  // once.
  void close() override {
    {
      std::lock_guard lock(mu);
      closed = true;
    }
    changed.notify_all();
  }
  // Reads the flag the test sets directly, apart from the first-connection decision.
  bool connected() override { return isConnected; }
  // Records the topic and answers with whatever outcome the test stored. It takes no lock, so only
  // one thread publishes in these tests.
  PendingPublish publish(const std::string& topic, const std::string&, bool) override {
    published.push_back(topic);
    return PendingPublish(publishOutcome);
  }

  // Ends awaitFirstConnection with `up`.
  void decideFirst(bool up) {
    {
      std::lock_guard lock(mu);
      firstDecided = true;
      firstUp = up;
    }
    changed.notify_all();
  }
  bool isClosed() {
    std::lock_guard lock(mu);
    return closed;
  }

  Facade& facade;
  const Options options;
  const std::string clientID;
  const std::vector<std::string> topics;
  // Atomic because a test thread sets it while a Client call may be reading it.
  std::atomic<bool> isConnected = false;
  Result<void> publishOutcome;
  std::vector<std::string> published;

 private:
  // mu guards the three flags below, and changed is signalled whenever any of them moves.
  std::mutex mu;
  std::condition_variable changed;
  bool closed = false;
  bool firstDecided = false;
  bool firstUp = false;
};

// Builds FakeConns; by default their first connection comes up at once.
class FakeBackends {
 public:
  // Each factory call either fails with the preset text or builds, registers and returns a
  // FakeConn. Unless holdFirst is set, the backend is marked connected and its first connection is
  // decided up before Reconnect can wait on it.
  ConnFactory factory() {
    return [this](Facade& facade, const Options& options, const std::string& id,
                  const std::vector<std::string>& topics) -> Result<std::shared_ptr<conn>> {
      if (failure) return Fail(*failure);
      auto backend = std::make_shared<FakeConn>(facade, options, id, topics);
      if (!holdFirst) {
        backend->isConnected = true;
        backend->decideFirst(true);
      }
      std::lock_guard lock(mu);
      built.push_back(backend);
      builtOne.notify_all();
      return backend;
    };
  }
  // Waits until n backends exist and returns the nth, counting from 1. A test thread can then act
  // on a connection that Reconnect is still waiting on.
  std::shared_ptr<FakeConn> waitBuilt(size_t n) {
    std::unique_lock lock(mu);
    builtOne.wait(lock, [&] { return built.size() >= n; });
    return built[n - 1];
  }
  size_t count() {
    std::lock_guard lock(mu);
    return built.size();
  }

  // When set, the factory fails with this text and builds nothing.
  std::optional<std::string> failure;
  bool holdFirst = false;

 private:
  std::mutex mu;
  std::condition_variable builtOne;
  std::vector<std::shared_ptr<FakeConn>> built;
};

// Options for a host on port 1883 with login ctl; that port is why the expectations read
// host:1883.
Options broker(std::string host, Protocol protocol = Protocol::V5) {
  Options options;
  options.Host = std::move(host);
  options.Port = 1883;
  options.Login = "ctl";
  options.Protocol = protocol;
  return options;
}

// client is declared after backends and probe. It is built after them and destroyed before them,
// while its factory and handlers still point at them.
class ClientTest : public ::testing::Test {
 protected:
  FakeBackends backends;
  MqttProbe probe;
  Client client{probe.Handlers(), backends.factory()};
};

TEST_F(ClientTest, StartsDisconnectedSinceItsCreation) {
  auto before = std::chrono::system_clock::now();
  Client fresh(probe.Handlers(), backends.factory());
  auto after = std::chrono::system_clock::now();
  mqttc::Status status = fresh.Status();
  // Since is taken from the status itself, so this check pins only the field order and the
  // left-out empty texts; the next line checks the value.
  EXPECT_EQ(DumpJson(Json(status)), R"({"state":"disconnected","since":")" + status.Since + R"(","subscriptions":0})");
  // Since must equal the formatted time taken just before or just after construction.
  EXPECT_THAT(status.Since, ::testing::AnyOf(FormatRfc3339(before, false), FormatRfc3339(after, false)));
  EXPECT_FALSE(fresh.Connected());
  Result<void> published = fresh.Publish("t", "True", false);
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().text, "нет соединения с брокером");
}

TEST_F(ClientTest, BlankHostIsRefusedAndKeepsTheEarlierBroker) {
  ASSERT_TRUE(client.Reconnect(broker("first", Protocol::V311), {"a"}));
  // The host holds only whitespace, including a no-break space. It is refused without building a
  // backend, yet the earlier backend is closed and the status keeps the earlier broker, login and
  // version.
  Result<void> reconnected = client.Reconnect(broker(" \t\u00a0"), {"a"});
  ASSERT_FALSE(reconnected);
  EXPECT_EQ(reconnected.error().text, "не задан адрес брокера");
  mqttc::Status status = client.Status();
  EXPECT_EQ(status.State, mqttc::State::Disconnected);
  EXPECT_EQ(status.Error, "не задан адрес брокера");
  EXPECT_EQ(status.Broker, "first:1883");
  EXPECT_EQ(status.Login, "ctl");
  EXPECT_EQ(status.Version, "3.1.1");
  EXPECT_EQ(backends.count(), 1u);
  EXPECT_TRUE(backends.waitBuilt(1)->isClosed());
}

// The owner brings the options into shape; the facade hands them on as given.
TEST_F(ClientTest, HandsTheOptionsOnAndLogsTheStart) {
  struct Case {
    Protocol protocol;
    int keepAlive;
    std::string wantVersion;
  };
  // A zero keep-alive and values outside the usual range reach the backend unchanged, while the
  // client ID arrives trimmed of its spaces.
  const std::vector<Case> cases = {{Protocol::V311, 1, "3.1.1"}, {Protocol::V311, 70000, "3.1.1"},
                                   {Protocol::V5, 60, "5.0"},    {Protocol::V5, 0, "5.0"}};
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.wantVersion + " keep-alive " + std::to_string(c.keepAlive));
    Options options = broker("h", c.protocol);
    options.KeepAlive = c.keepAlive;
    options.ClientID = " panel ";
    ASSERT_TRUE(client.Reconnect(options, {"a"}));
    // Each pass builds one more backend, so case i is backend i + 1.
    auto backend = backends.waitBuilt(i + 1);
    EXPECT_EQ(backend->options.Protocol, c.protocol);
    EXPECT_EQ(backend->options.KeepAlive, c.keepAlive);
    EXPECT_EQ(backend->clientID, "panel");
    EXPECT_EQ(client.Status().Version, c.wantVersion);
    EXPECT_EQ(probe.Lines().back(), "info Подключение к tcp://h:1883 по MQTT " + c.wantVersion + " (клиент panel)…");
  }
}

TEST_F(ClientTest, BackendFailureIsAnError) {
  // The factory's error text becomes the Reconnect error, the status error and the logged line
  // alike.
  backends.failure = "некорректный адрес брокера: недопустимое имя узла «a b»";
  Result<void> reconnected = client.Reconnect(broker("a b"), {"a"});
  ASSERT_FALSE(reconnected);
  EXPECT_EQ(reconnected.error().text, *backends.failure);
  EXPECT_EQ(client.Status().State, mqttc::State::Error);
  EXPECT_EQ(client.Status().Error, *backends.failure);
  EXPECT_EQ(probe.Lines().back(), "error Ошибка подключения: " + *backends.failure);
}

TEST_F(ClientTest, RealBackendRefusesAnUnusableAddress) {
  // Built without a factory, so the default backend checks the address itself.
  Client real(probe.Handlers());
  Result<void> reconnected = real.Reconnect(broker("a b"), {"a"});
  ASSERT_FALSE(reconnected);
  EXPECT_EQ(reconnected.error().text, "некорректный адрес брокера: недопустимое имя узла «a b»");
  EXPECT_EQ(real.Status().State, mqttc::State::Error);
}

TEST_F(ClientTest, FirstConnectionLateLeavesItConnectingUnlessItCameUp) {
  // The first wait ends with the connection down. Reconnect still succeeds, but the status stays
  // connecting with a message that retries go on.
  backends.holdFirst = true;
  std::thread late([&] { backends.waitBuilt(1)->decideFirst(false); });
  ASSERT_TRUE(client.Reconnect(broker("h"), {"a"}));
  late.join();
  EXPECT_EQ(client.Status().State, mqttc::State::Connecting);
  EXPECT_EQ(client.Status().Error, "брокер не ответил, попытки продолжаются");

  // Came up in the moment after the wait ended: the status stays "connected".
  std::thread justInTime([&] {
    auto backend = backends.waitBuilt(2);
    // onUp arrives before the down decision, and the facade keeps connected rather than
    // overwriting it.
    backend->facade.onUp(backend->topics);
    backend->decideFirst(false);
  });
  ASSERT_TRUE(client.Reconnect(broker("h"), {"a"}));
  justInTime.join();
  EXPECT_EQ(client.Status().State, mqttc::State::Connected);
  EXPECT_EQ(client.Status().Error, "");
}

TEST_F(ClientTest, BackendReportsDriveTheStatusAndTheHandlers) {
  ASSERT_TRUE(client.Reconnect(broker("h"), {"a", "b"}));
  auto backend = backends.waitBuilt(1);
  Facade& facade = backend->facade;

  // Acts as a backend reporting a subscribed connection. The subscription count is the number of
  // topics, and the probe counts one connect.
  facade.onUp(backend->topics);
  EXPECT_EQ(client.Status().State, mqttc::State::Connected);
  EXPECT_EQ(client.Status().Subs, 2);
  EXPECT_EQ(probe.Connects(), 1);

  // These three calls do what a backend does on a lost connection: set the status, notify the
  // handler, then log.
  facade.setState(State::Error, "соединение разорвано");
  facade.onLost(Error{"соединение разорвано"});
  facade.logf(LogLevel::Error, "Соединение с брокером потеряно: {}", "соединение разорвано");
  mqttc::Status status = client.Status();
  EXPECT_EQ(status.State, mqttc::State::Error);
  EXPECT_EQ(status.Error, "соединение разорвано");
  EXPECT_EQ(status.Subs, 2);  // still counted while re-establishing
  EXPECT_EQ(probe.Lost(), std::vector<std::string>{"соединение разорвано"});
  EXPECT_EQ(probe.Lines().back(), "error Соединение с брокером потеряно: соединение разорвано");

  // The retained flag reaches the handler unchanged.
  facade.onMessage(Message{"a", "True", true});
  ASSERT_EQ(probe.Messages().size(), 1u);
  EXPECT_TRUE(probe.Messages()[0].Retained);

  // Disconnect runs twice and must leave the same state both times, though the second call has
  // nothing to close.
  for (int i = 0; i < 2; ++i) {
    client.Disconnect();
    status = client.Status();
    EXPECT_EQ(status.State, mqttc::State::Disconnected);
    EXPECT_EQ(status.Error, "");
    EXPECT_EQ(status.Subs, 0);
  }
  EXPECT_TRUE(backend->isClosed());
}

TEST_F(ClientTest, PublishGoesToAConnectedBackendOnly) {
  ASSERT_TRUE(client.Reconnect(broker("h"), {"a"}));
  auto backend = backends.waitBuilt(1);
  // A publish failure from the backend reaches the caller as it is.
  backend->publishOutcome = Fail("таймаут публикации в t");
  Result<void> published = client.Publish("t", "True", false);
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().text, "таймаут публикации в t");

  // Names a broker would answer by closing the connection never reach it.
  for (std::string bad : {std::string(""), std::string("a/+/b"), std::string("a/#"), std::string("a\0b", 3)}) {
    published = client.Publish(bad, "True", true);
    ASSERT_FALSE(published) << bad;
    EXPECT_TRUE(published.error().text.starts_with("недопустимое имя топика «")) << published.error().text;
  }

  // Once the backend reports not connected, Publish fails with the no-connection error before
  // calling publish.
  backend->isConnected = false;
  published = client.Publish("u", "True", false);
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().text, "нет соединения с брокером");
  EXPECT_EQ(backend->published, std::vector<std::string>{"t"});
}

TEST_F(ClientTest, OverlappingReconnectsLeaveOneBackendWithTheNewestOptions) {
  backends.holdFirst = true;
  // With holdFirst set, this Reconnect waits on its backend until something ends the wait.
  auto older = std::async(std::launch::async, [&] { return client.Reconnect(broker("older"), {"a"}); });
  auto olderBackend = backends.waitBuilt(1);
  // A second save of the settings while the first still waits for its broker.
  std::thread newer([&] { EXPECT_TRUE(client.Reconnect(broker("newer"), {"a"})); });
  EXPECT_TRUE(older.get());  // gives way at once instead of waiting out its 10 s
  auto newerBackend = backends.waitBuilt(2);
  newerBackend->isConnected = true;
  newerBackend->decideFirst(true);
  newer.join();

  // The older backend was closed to end its wait, and the newer one stays open as the only live
  // connection.
  EXPECT_TRUE(olderBackend->isClosed());
  EXPECT_FALSE(newerBackend->isClosed());
  EXPECT_EQ(backends.count(), 2u);
  EXPECT_EQ(client.Status().Broker, "newer:1883");
  EXPECT_TRUE(client.Connected());
}

TEST_F(ClientTest, DisconnectCancelsAReconnectStillWaiting) {
  backends.holdFirst = true;
  auto reconnecting = std::async(std::launch::async, [&] { return client.Reconnect(broker("h"), {"a"}); });
  auto backend = backends.waitBuilt(1);
  // Disconnect closes the backend being waited on, which ends the wait, and the pending Reconnect
  // still returns success.
  client.Disconnect();
  EXPECT_TRUE(reconnecting.get());
  EXPECT_TRUE(backend->isClosed());
  EXPECT_EQ(client.Status().State, mqttc::State::Disconnected);
  EXPECT_FALSE(client.Connected());
}

}  // namespace
}  // namespace qzv::mqttc
