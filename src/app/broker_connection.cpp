#include "app/broker_connection.h"

#include "app/topics.h"
#include "common/text.h"
#include "config/integration.h"

namespace qzv::app {
namespace {

// `settings` are normalised: the version is one of the two stored names.
// With the integration enabled, the broker tells other systems "offline" on
// its status topic when the connection breaks.
mqttc::Options connectionOptions(const config::Config& settings) {
  const config::MQTT& m = settings.MQTT;
  mqttc::LastWill will;
  if (settings.Integration.Enabled) will = {integrationStatusTopic(config::TopicRoot(settings)), "offline", true};
  return {
      .Host = m.Host,
      .Port = m.Port,
      .Login = m.Login,
      .Password = m.Password,
      .ClientID = m.ClientID,
      .TLS = m.TLS,
      .KeepAlive = m.KeepAlive,
      .Protocol = m.Version == config::kVersion311 ? mqttc::Protocol::V311 : mqttc::Protocol::V5,
      .Will = std::move(will),
  };
}

}  // namespace

BrokerConnection::BrokerConnection(const config::Store& store, mqttc::Client& client, Hub& hub, Workers& workers,
                                   EngineClock& clock, Timings timings)
    : store_(store), client_(client), hub_(hub), workers_(workers), clock_(clock), timings_(timings) {}

void BrokerConnection::Start() {
  config::Config settings = store_.Get();
  if (IsBlank(settings.MQTT.Host)) {
    hub_.Log(LogLevel::Warn, "Брокер не настроен — откройте раздел «Подключение»");
    return;
  }
  Connect(settings);
}

void BrokerConnection::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  client_.Disconnect();  // an attempt waiting for its first connection gives way
  // An attempt that got past its check just before may have reconnected.
  std::lock_guard serial(connecting_);
  client_.Disconnect();
}

void BrokerConnection::Connect(const config::Config& settings) {
  uint64_t attempt;
  {
    std::lock_guard lock(mu_);
    attempt = ++attempt_;
  }
  workers_.Start([this, settings, attempt](std::stop_token) {
    // An older attempt still waiting for its broker gives way at once.
    client_.Disconnect();
    connect(settings, attempt);
  });
}

void BrokerConnection::connect(const config::Config& settings, uint64_t attempt) {
  std::lock_guard serial(connecting_);
  {
    std::lock_guard lock(mu_);
    // A newer attempt follows with newer settings; after Stop none may connect.
    if (stopped_ || attempt != attempt_) return;
    descriptionSeen_ = false;
  }
  if (IsBlank(settings.MQTT.Login)) {
    hub_.Log(LogLevel::Warn, "Не указан логин брокера — не из чего собрать ветки топиков");
  }
  auto connected = client_.Reconnect(connectionOptions(settings), topics(settings));
  if (!connected) hub_.Log(LogLevel::Error, "Подключение не удалось: " + connected.error().text);
  EmitStatus();
}

void BrokerConnection::OnConnected() {
  {
    std::lock_guard lock(mu_);
    connectedAt_ = clock_.Now();
  }
  EmitStatus();
  workers_.Start([this](std::stop_token stop) {
    if (!clock_.SleepFor(stop, timings_.descriptionCheck)) return;
    bool seen;
    {
      std::lock_guard lock(mu_);
      seen = descriptionSeen_;
    }
    if (!seen) hub_.Log(LogLevel::Warn, "Конфигурация контроллера в retain-ветке не найдена — список устройств пуст");
  });
}

void BrokerConnection::DescriptionArrived() {
  std::lock_guard lock(mu_);
  descriptionSeen_ = true;
}

bool BrokerConnection::Settling() const {
  std::lock_guard lock(mu_);
  return connectedAt_ && clock_.Now() - *connectedAt_ < timings_.connectGuard;
}

void BrokerConnection::EmitStatus() { hub_.Emit(EventType::Status, client_.Status()); }

}  // namespace qzv::app
