/*
 * Applies administrative changes to the stored settings and builds the views that browsers read.
 * Each write runs inside store_.Update, or UpdateKeepingBackup, with a lambda that edits the
 * Config. Only on success does it log to the hub; master edits then also send a fresh masters view
 * through EmitMasters. ApplyIntegration and RestoreSettings work out a reconnect flag inside that
 * lambda and return it beside the settings, leaving the reconnecting to the caller. The views
 * combine a copy of the settings with the registry's devices, the sequencer's firing records and
 * the clock.
 */
#include "app/admin.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "app/build_info.h"
#include "app/backup.h"
#include "app/schedule_time.h"
#include "app/topics.h"
#include "common/text.h"
#include "config/integration.h"
#include "config/schedule_format.h"

namespace qzv::app {
namespace {

// Wall-clock milliseconds since the epoch, the starting number for new master identifiers.
int64_t nowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool hasMaster(const config::Config& c, const std::string& id) {
  return std::any_of(c.Masters.begin(), c.Masters.end(), [&](const config::Master& m) { return m.ID == id; });
}

}  // namespace

Admin::Admin(config::Store& store, const devices::Registry& registry, Hub& hub, EngineCounts& counts,
             mqttc::Client& client, const Sequencer& sequencer, const EngineClock& clock)
    : store_(store), registry_(registry), hub_(hub), counts_(counts), client_(client), sequencer_(sequencer),
      clock_(clock) {}

Result<config::Config> Admin::ApplyMQTT(const config::MQTT& mqtt) {
  auto stored = store_.Update([&](config::Config& c) -> Result<void> {
    // A blank password keeps the stored one for the same login and clears it
    // for another login.
    std::string password = mqtt.Password;
    // For example, if "u" is stored with "p", a blank password for "u" keeps "p", and a blank
    // password for "v" stores "".
    if (IsBlank(password)) password = mqtt.Login == c.MQTT.Login ? c.MQTT.Password : "";
    c.MQTT = mqtt;
    c.MQTT.Password = password;
    return {};
  });
  if (stored) hub_.Log(LogLevel::Info, "Параметры брокера сохранены");
  return stored;
}

Result<Admin::Stored> Admin::ApplyIntegration(const config::Integration& integration) {
  bool reconnect = false;
  auto stored = store_.Update([&](config::Config& c) -> Result<void> {
    config::Config after = c.Clone();
    after.Integration = integration;
    after.Normalize();
    // Without a broker there is no connection to make anew.
    reconnect = !IsBlank(c.MQTT.Host) && (integration.Enabled != c.Integration.Enabled ||
                                          (integration.Enabled && config::TopicRoot(after) != config::TopicRoot(c)));
    c = std::move(after);
    return {};
  });
  // On a failed update, nothing is logged and the reconnect flag is dropped.
  if (!stored) return std::unexpected(stored.error());
  hub_.Log(LogLevel::Info, "Параметры интеграции сохранены");
  return Stored{std::move(*stored), reconnect};
}

Result<Admin::Stored> Admin::RestoreSettings(const config::Config& backup, bool takeWebAddr) {
  bool reconnect = false;
  auto stored = store_.UpdateKeepingBackup([&](config::Config& c) -> Result<void> {
    config::Config restored = restoredSettings(c, backup, takeWebAddr);
    // Any difference in broker, integration or device types asks for a reconnect, even if the rest
    // is equal.
    reconnect = restored.MQTT != c.MQTT || restored.Integration != c.Integration ||
                restored.DeviceTypes != c.DeviceTypes;
    c = std::move(restored);
    return {};
  });
  if (!stored) return std::unexpected(stored.error());
  hub_.Log(LogLevel::Ok,
           fmt::format("Настройки загружены из резервной копии (мастер-выключателей: {})", stored->Masters.size()));
  // A restore may replace every master, so browsers get the new list.
  EmitMasters();
  return Stored{std::move(*stored), reconnect};
}

Result<void> Admin::SetDevice(const std::string& id, bool on) {
  auto device = registry_.Get(id);
  if (!device) return Fail(fmt::format("устройство {} не найдено", id));
  // Unknown and read-only devices are refused before anything is published.
  if (!device->Controllable) return Fail(fmt::format("устройство {} доступно только для чтения", id));
  std::string topic = commandTopic(store_.Get().MQTT.Login, device->ID, device->Property);
  std::string payload(devices::PowerName(on ? devices::Power::On : devices::Power::Off));
  // A failed publish is counted and returned without a log line; only a published command is
  // logged, as "topic ← payload".
  if (auto published = client_.Publish(topic, payload, false); !published) {
    ++counts_.commandsFailed;
    return published;
  }
  ++counts_.commandsPublished;
  hub_.Log(LogLevel::Info, fmt::format("{} ← {}", topic, payload));
  return {};
}

// "ms-" and the time in milliseconds, moved on past any identifier already
// handed out or stored, so two saves in one millisecond differ. Called inside
// the store's Update, so `settings` cannot change meanwhile.
std::string Admin::newMasterID(const config::Config& settings) {
  std::lock_guard lock(idMu_);
  // For example, with the clock at 1000 and 1000 already handed out, 1001 is tried; if "ms-1001"
  // is stored, the number moves on to 1002.
  int64_t number = std::max(nowMillis(), lastMasterNumber_ + 1);
  while (hasMaster(settings, fmt::format("ms-{}", number))) ++number;
  lastMasterNumber_ = number;
  return fmt::format("ms-{}", number);
}

Result<config::Config> Admin::SaveMaster(config::Master master, std::optional<std::vector<std::string>> snapshot) {
  auto stored = store_.Update([&](config::Config& c) -> Result<void> {
    // The identifier is made inside the update, so its check against stored masters sees the same
    // settings that get written.
    if (IsBlank(master.ID)) master.ID = newMasterID(c);
    auto existing = std::find_if(c.Masters.begin(), c.Masters.end(),
                                 [&](const config::Master& m) { return m.ID == master.ID; });
    // A given snapshot wins; otherwise a replaced master keeps its old one and a new master starts
    // with none.
    master.Snapshot = snapshot ? *snapshot : (existing != c.Masters.end() ? existing->Snapshot : std::vector<std::string>{});
    // Replacing in place keeps the masters' order; a new master goes last.
    if (existing != c.Masters.end()) {
      *existing = master;
    } else {
      c.Masters.push_back(master);
    }
    return {};
  });
  // On failure, nothing is logged or emitted.
  if (!stored) return stored;
  hub_.Log(LogLevel::Ok, fmt::format("Мастер-выключатель «{}» сохранён (нагрузок: {}, триггеров: {})", master.Name,
                                     master.Loads.size(), master.Triggers.size()));
  EmitMasters();
  return stored;
}

Result<config::Config> Admin::DeleteMaster(const std::string& id) {
  std::string removedName;
  auto stored = store_.Update([&](config::Config& c) -> Result<void> {
    // Every match is removed; removedName holds the name of the last one removed.
    std::erase_if(c.Masters, [&](const config::Master& m) {
      if (m.ID != id) return false;
      removedName = m.Name;
      return true;
    });
    return {};
  });
  if (!stored) return stored;
  // An empty name means nothing matched, so there is no log line, but the masters view is still
  // sent.
  if (!removedName.empty()) hub_.Log(LogLevel::Info, fmt::format("Мастер-выключатель «{}» удалён", removedName));
  EmitMasters();
  return stored;
}

std::vector<MasterView> Admin::Masters() const {
  config::Config settings = store_.Get();
  // Firing records are keyed by master identifier and looked up once per master below.
  std::map<std::string, FireInfo> fired = sequencer_.Records();
  std::vector<MasterView> views;
  WallTime now = clock_.WallNow();
  for (auto& master : settings.Masters) {
    MasterView v;
    // Only loads the registry knows are counted in LoadsTotal and LoadsOn; unknown loads and
    // triggers go to Missing.
    for (const auto& id : master.Loads) {
      if (auto device = registry_.Get(id)) {
        ++v.LoadsTotal;
        if (device->On()) ++v.LoadsOn;
      } else {
        v.Missing.push_back(id);
      }
    }
    for (const auto& id : master.Triggers) {
      if (!registry_.Get(id)) v.Missing.push_back(id);
    }
    if (auto f = fired.find(master.ID); f != fired.end()) v.LastFire = f->second;
    // A disabled master gets no next firing, even with a schedule.
    if (auto next = NextFiring(master.Schedule, now); next && master.Enabled) {
      LocalTime local = LocalTimeOf(*next);
      v.NextScheduled = ScheduledTime{.Weekday = local.Weekday, .At = config::MinuteText(local.Minute)};
    }
    // Moved out of the local settings copy, which is not used again.
    v.Master = std::move(master);
    views.push_back(std::move(v));
  }
  return views;
}

app::Snapshot Admin::Snapshot() const {
  config::Config settings = store_.Get();
  const config::MQTT& m = settings.MQTT;
  // Only whether a password is set goes into the snapshot, not the password itself.
  return app::Snapshot{
      .Status = client_.Status(),
      .MQTT = {.Host = m.Host, .Port = m.Port, .Login = m.Login, .ClientID = m.ClientID, .TLS = m.TLS,
               .KeepAlive = m.KeepAlive, .Version = m.Version, .HasPassword = !m.Password.empty()},
      .Devices = registry_.ListJson(),
      .Masters = Masters(),
      .Logs = hub_.Logs(),
      .ConfigTopic = configTopic(m.Login),
      .ConfigPath = store_.Path(),
      .Version = Version,
      .BuildTime = BuildTime,
  };
}

// Builds the views afresh on each call, so it reflects the settings as stored at that moment.
void Admin::EmitMasters() { hub_.Emit(EventType::Masters, Masters()); }

}  // namespace qzv::app
