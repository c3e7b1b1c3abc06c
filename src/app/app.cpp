#include "app/app.h"

#include <fmt/format.h>

#include "app/topics.h"
#include "common/text.h"
#include "devices/parser.h"

namespace qzv::app {

using namespace std::chrono_literals;

namespace {

// How long after an established connection state changes may fire masters:
// the broker first delivers the retained states, which are no edges.
constexpr auto kConnectGuard = 2s;
// How long after a connection the controller's description must have arrived.
constexpr auto kConfigCheck = 5s;

// `m` is normalised: its version is one of the two stored names.
mqttc::Options connectionOptions(const config::MQTT& m) {
  return {
      .Host = m.Host,
      .Port = m.Port,
      .Login = m.Login,
      .Password = m.Password,
      .ClientID = m.ClientID,
      .TLS = m.TLS,
      .KeepAlive = m.KeepAlive,
      .Protocol = m.Version == config::kVersion311 ? mqttc::Protocol::V311 : mqttc::Protocol::V5,
  };
}

// The parser's table of user device types: lower-case names, the settings'
// spelling as the title.
std::map<std::string, devices::TypeInfo> userTypes(const config::Config& settings) {
  std::map<std::string, devices::TypeInfo> types;
  for (const auto& [name, t] : settings.DeviceTypes) types[AsciiLower(name)] = {t.Property, t.Controllable, name};
  return types;
}

}  // namespace

App::App(config::Store& store, mqttc::ConnFactory connections)
    : store_(store),
      mq_(mqttc::Handlers{
          .OnMessage = [this](const mqttc::Message& m) { onMessage(m); },
          .OnConnect = [this] { onConnect(); },
          .OnLost = nullptr,
          .OnLog = [this](std::string_view level, const std::string& text) { hub_.Log(level, text); },
      }, std::move(connections)) {}

App::~App() {
  Stop();
  workers_.StopAndWait();
}

void App::Start() {
  config::Config settings = store_.Get();
  if (IsBlank(settings.MQTT.Host)) {
    hub_.Log("warn", "Брокер не настроен — откройте раздел «Подключение»");
    return;
  }
  startConnect(settings);
}

void App::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  mq_.Disconnect();  // an attempt waiting for its first connection gives way
  // An attempt that got past its check just before may have reconnected.
  std::lock_guard serial(connecting_);
  mq_.Disconnect();
}

Result<config::Config> App::ApplyMQTT(const config::MQTT& mqtt) {
  auto stored = store_.Update([&](config::Config& c) -> Result<void> {
    // A blank password keeps the stored one for the same login and clears it
    // for another login.
    std::string password = mqtt.Password;
    if (IsBlank(password)) password = mqtt.Login == c.MQTT.Login ? c.MQTT.Password : "";
    c.MQTT = mqtt;
    c.MQTT.Password = password;
    return {};
  });
  if (!stored) return stored;
  hub_.Log("info", "Параметры брокера сохранены");
  startConnect(*stored);
  return stored;
}

void App::startConnect(const config::Config& settings) {
  uint64_t attempt;
  {
    std::lock_guard lock(mu_);
    attempt = ++connectAttempt_;
  }
  workers_.Start([this, settings, attempt](std::stop_token) {
    // An older attempt still waiting for its broker gives way at once.
    mq_.Disconnect();
    connect(settings, attempt);
  });
}

void App::connect(const config::Config& settings, uint64_t attempt) {
  std::lock_guard serial(connecting_);
  {
    std::lock_guard lock(mu_);
    // A newer attempt follows with newer settings; after Stop none may connect.
    if (stopped_ || attempt != connectAttempt_) return;
    cfgSeen_ = false;
  }
  if (IsBlank(settings.MQTT.Login)) {
    hub_.Log("warn", "Не указан логин брокера — не из чего собрать ветки топиков");
  }
  auto connected = mq_.Reconnect(connectionOptions(settings.MQTT), topics(settings));
  if (!connected) hub_.Log("error", "Подключение не удалось: " + connected.error().text);
  emitStatus();
}

void App::onConnect() {
  {
    std::lock_guard lock(mu_);
    connectedAt_ = Clock::now();
  }
  emitStatus();
  workers_.Start([this](std::stop_token stop) {
    if (!SleepFor(stop, kConfigCheck)) return;
    bool seen;
    {
      std::lock_guard lock(mu_);
      seen = cfgSeen_;
    }
    if (!seen) hub_.Log("warn", "Конфигурация контроллера в retain-ветке не найдена — список устройств пуст");
  });
}

std::optional<std::chrono::milliseconds> App::SinceLastMessage() const {
  Clock::time_point last = lastMessage_;
  if (last == Clock::time_point::min()) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last);
}

std::chrono::seconds App::Uptime() const {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - created_);
}

void App::onMessage(const mqttc::Message& message) {
  lastMessage_ = Clock::now();
  config::Config settings = store_.Get();
  if (message.Topic == configTopic(settings.MQTT.Login)) {
    ++counts_.descriptionMessages;
    handleControllerConfig(message.Payload, settings);
    return;
  }
  // <login>/v1/server/devices/<id>/<property>
  std::vector<std::string_view> levels;
  std::string_view rest = message.Topic;
  for (size_t slash; (slash = rest.find('/')) != std::string_view::npos; rest.remove_prefix(slash + 1)) {
    levels.push_back(rest.substr(0, slash));
  }
  levels.push_back(rest);
  if (levels.size() != 6 || levels[2] != "server" || levels[3] != "devices") {
    ++counts_.otherMessages;
    return;
  }
  ++counts_.stateMessages;
  std::string id(levels[4]);

  std::string value = devices::normalizeValue(message.Payload);
  if (value.empty()) return;
  auto change = reg_.SetState(id, value);
  if (!change.found) return;
  if (change.changed) {
    if (auto device = reg_.Get(id)) hub_.Emit("device", *device);
  }
  if (!change.changed || message.Retained) return;
  {
    std::lock_guard lock(mu_);
    if (connectedAt_ && Clock::now() - *connectedAt_ < kConnectGuard) return;
  }
  handleEdge(id, change.previous, value);
}

void App::handleControllerConfig(const std::string& payload, const config::Config& settings) {
  {
    std::lock_guard lock(mu_);
    cfgSeen_ = true;
  }
  if (IsBlank(payload)) {
    hub_.Log("warn", "Конфигурация контроллера пуста");
    reg_.Replace({}, payload);
    hub_.Emit("devices", reg_.List());
    return;
  }
  auto parsed = devices::Parse(payload, userTypes(settings));
  if (!parsed) {
    hub_.Log("error", "Не удалось разобрать конфигурацию контроллера: " + parsed.error().text);
    return;
  }
  size_t count = parsed->size();
  reg_.Replace(std::move(*parsed), payload);
  hub_.Log("ok", fmt::format("Конфигурация контроллера получена: устройств — {}", count));
  hub_.Emit("devices", reg_.List());
  emitMasters();
}

}  // namespace qzv::app
