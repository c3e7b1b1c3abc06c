// Administration of masters, switching single devices, and the views.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "app/app.h"
#include "app/build_info.h"
#include "app/topics.h"
#include "common/text.h"

namespace qzv::app {
namespace {

int64_t nowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool hasMaster(const config::Config& c, const std::string& id) {
  return std::any_of(c.Masters.begin(), c.Masters.end(), [&](const config::Master& m) { return m.ID == id; });
}

}  // namespace

Result<void> App::SetDevice(const std::string& id, bool on) {
  auto device = reg_.Get(id);
  if (!device) return Fail(fmt::format("устройство {} не найдено", id));
  if (!device->Controllable) return Fail(fmt::format("устройство {} доступно только для чтения", id));
  std::string topic = commandTopic(store_.Get().MQTT.Login, device->ID, device->Property);
  std::string payload(on ? devices::kOn : devices::kOff);
  if (auto published = mq_.Publish(topic, payload, false); !published) {
    ++counts_.commandsFailed;
    return published;
  }
  ++counts_.commandsPublished;
  hub_.Log("info", fmt::format("{} ← {}", topic, payload));
  return {};
}

Result<config::Config> App::SaveMaster(config::Master master, std::optional<std::vector<std::string>> snapshot) {
  auto stored = store_.Update([&](config::Config& c) -> Result<void> {
    if (IsBlank(master.ID)) {
      // "ms-" and the time in milliseconds, moved on past any identifier
      // already handed out or stored, so two saves in one millisecond differ.
      // Runs under the store's lock, which serialises the counter too.
      int64_t number = std::max(nowMillis(), lastMasterNumber_ + 1);
      while (hasMaster(c, fmt::format("ms-{}", number))) ++number;
      lastMasterNumber_ = number;
      master.ID = fmt::format("ms-{}", number);
    }
    auto existing = std::find_if(c.Masters.begin(), c.Masters.end(),
                                 [&](const config::Master& m) { return m.ID == master.ID; });
    master.Snapshot = snapshot ? *snapshot : (existing != c.Masters.end() ? existing->Snapshot : std::vector<std::string>{});
    if (existing != c.Masters.end()) {
      *existing = master;
    } else {
      c.Masters.push_back(master);
    }
    return {};
  });
  if (!stored) return stored;
  hub_.Log("ok", fmt::format("Мастер-выключатель «{}» сохранён (нагрузок: {}, триггеров: {})", master.Name,
                             master.Loads.size(), master.Triggers.size()));
  emitMasters();
  return stored;
}

Result<config::Config> App::DeleteMaster(const std::string& id) {
  std::string removedName;
  auto stored = store_.Update([&](config::Config& c) -> Result<void> {
    std::erase_if(c.Masters, [&](const config::Master& m) {
      if (m.ID != id) return false;
      removedName = m.Name;
      return true;
    });
    return {};
  });
  if (!stored) return stored;
  if (!removedName.empty()) hub_.Log("info", fmt::format("Мастер-выключатель «{}» удалён", removedName));
  emitMasters();
  return stored;
}

std::vector<MasterView> App::Masters() const {
  config::Config settings = store_.Get();
  std::map<std::string, FireInfo> fired;
  {
    std::lock_guard lock(mu_);
    fired = fireInfo_;
  }
  std::vector<MasterView> views;
  for (auto& master : settings.Masters) {
    MasterView v;
    for (const auto& id : master.Loads) {
      if (auto device = reg_.Get(id)) {
        ++v.LoadsTotal;
        if (device->On()) ++v.LoadsOn;
      } else {
        v.Missing.push_back(id);
      }
    }
    for (const auto& id : master.Triggers) {
      if (!reg_.Get(id)) v.Missing.push_back(id);
    }
    if (auto f = fired.find(master.ID); f != fired.end()) v.LastFire = f->second;
    v.Master = std::move(master);
    views.push_back(std::move(v));
  }
  return views;
}

app::Snapshot App::Snapshot() const {
  config::Config settings = store_.Get();
  const config::MQTT& m = settings.MQTT;
  return app::Snapshot{
      .Status = mq_.Status(),
      .MQTT = {.Host = m.Host, .Port = m.Port, .Login = m.Login, .ClientID = m.ClientID, .TLS = m.TLS,
               .KeepAlive = m.KeepAlive, .Version = m.Version, .HasPassword = !m.Password.empty()},
      .Devices = reg_.List(),
      .Masters = Masters(),
      .Logs = hub_.Logs(),
      .ConfigTopic = configTopic(m.Login),
      .ConfigPath = store_.Path(),
      .Version = Version,
      .BuildTime = BuildTime,
  };
}

void App::emitStatus() { hub_.Emit("status", mq_.Status()); }

void App::emitMasters() { hub_.Emit("masters", Masters()); }

}  // namespace qzv::app
