/*
 * Turns trigger edges, hand commands and schedule times into master firings. OnStateChange keeps
 * only enabled masters that list the device as a trigger, whose edge matches and whose debounce
 * window has passed. FireByHand and FireOnSchedule skip that check but restart the window. Every
 * path ends in fire, which gathers the controllable loads, counts the firing, lets Decide build
 * the plan, hands the targets to the sequencer and then stores a snapshot when the plan asks. The
 * time of each master's last accepted firing is shared by all threads under mu_.
 */
#include "app/firing.h"

#include <algorithm>

#include <fmt/format.h>

#include "devices/device.h"

namespace qzv::app {
namespace {

// Only a change between Off and On counts: Rising needs Off then On, Falling needs On then Off. On
// to On, or any pair with Unknown, never fires.
bool firesOn(config::Edge edge, devices::Power previous, devices::Power current) {
  using devices::Power;
  switch (edge) {
    case config::Edge::Rising:
      return previous == Power::Off && current == Power::On;
    case config::Edge::Falling:
      return previous == Power::On && current == Power::Off;
  }
  return false;
}

}  // namespace

Firing::Firing(config::Store& store, const devices::Registry& registry, Hub& hub, FiringCounts& counts,
               mqttc::Client& client, Sequencer& sequencer, EngineClock& clock, std::function<void()> remembered)
    : store_(store),
      registry_(registry),
      hub_(hub),
      counts_(counts),
      client_(client),
      sequencer_(sequencer),
      clock_(clock),
      remembered_(std::move(remembered)) {}

void Firing::OnStateChange(const std::string& id, devices::Power previous, devices::Power current) {
  // A first report after a start or a refill is no edge.
  if (previous == devices::Power::Unknown) return;
  // Holding one settings pointer keeps the whole loop on the same master list, even if the store
  // is replaced meanwhile.
  std::shared_ptr<const config::Config> settings = store_.Current();
  for (const auto& master : settings->Masters) {
    if (!master.Enabled || std::find(master.Triggers.begin(), master.Triggers.end(), id) == master.Triggers.end()) {
      continue;
    }
    if (!firesOn(master.Edge, previous, current)) continue;
    // The window runs from the last accepted firing. With 500 ms, a firing at 1000 and a trigger
    // at 1300 gives 300 < 500, so the trigger is refused and the time stays 1000; a trigger at
    // 1600 passes and becomes the new time.
    if (!allowFire(master.ID, std::chrono::milliseconds(master.DebounceMs))) {
      hub_.Log(LogLevel::Info, fmt::format("«{}»: срабатывание подавлено антидребезгом", master.Name));
      continue;
    }
    fire(master, settings->MQTT.Login, FiringSource::Trigger, id, std::nullopt);
  }
}

Result<void> Firing::FireByHand(const std::string& id, std::optional<Action> action, FiringSource source) {
  std::shared_ptr<const config::Config> settings = store_.Current();
  auto master = std::find_if(settings->Masters.begin(), settings->Masters.end(),
                             [&](const config::Master& m) { return m.ID == id; });
  if (master == settings->Masters.end()) return Fail("мастер-выключатель не найден");
  // Checked before allowFire, so a refused hand firing starts no debounce window.
  if (!client_.Connected()) return Fail("нет соединения с брокером");
  // Starts the debounce window, so that a trigger right after does not undo it.
  allowFire(master->ID, std::chrono::milliseconds(0));
  fire(*master, settings->MQTT.Login, source, FiringSourceName(source), action);
  return {};
}

void Firing::FireOnSchedule(const config::Master& master, const std::string& login, std::optional<Action> action,
                            std::string source) {
  // A trigger cannot arrive without a connection, and the device states are
  // stale: nothing is decided or counted on them.
  if (!client_.Connected()) {
    hub_.Log(LogLevel::Warn, fmt::format("«{}»: {} не выполнено — нет соединения с брокером", master.Name, source));
    return;
  }
  // Starts the debounce window, as a firing by hand does.
  allowFire(master.ID, std::chrono::milliseconds(0));
  fire(master, login, FiringSource::Schedule, std::move(source), action);
}

// A master not in the map yet always passes, and a refusal leaves the recorded time untouched.
bool Firing::allowFire(const std::string& id, std::chrono::milliseconds debounce) {
  std::lock_guard lock(mu_);
  auto now = clock_.Now();
  auto last = lastFire_.find(id);
  if (last != lastFire_.end() && now - last->second < debounce) return false;
  lastFire_[id] = now;
  return true;
}

void Firing::fire(const config::Master& master, const std::string& login, FiringSource kind, std::string source,
                  std::optional<Action> action) {
  std::vector<devices::Device> loads;
  for (const auto& id : master.Loads) {
    // Unknown identifiers and devices that cannot be controlled are left out silently.
    if (auto device = registry_.Get(id); device && device->Controllable) loads.push_back(std::move(*device));
  }
  // Nothing is counted or remembered when no load is left.
  if (loads.empty()) {
    hub_.Log(LogLevel::Warn, fmt::format("«{}»: нет управляемых устройств для применения", master.Name));
    return;
  }
  counts_.Add(master.ID, kind);
  // Taken before the loads move into Decide, for the restore log.
  size_t loadCount = loads.size();
  FiringPlan plan = Decide(master, std::move(loads), action);
  logRestoreStep(master, plan, loadCount);
  sequencer_.Run({.master = master,
                  .login = login,
                  .targets = std::move(plan.targets),
                  .action = plan.action,
                  .source = std::move(source)});
  // After the commands: on an SD card the write takes tens of milliseconds,
  // which the lights need not wait for.
  if (plan.snapshot == SnapshotStep::Remember) remember(master, plan.remembered);
}

// None and Remember log nothing; RestoreKept reports how many targets were kept out of all loads,
// such as 3 of 5.
void Firing::logRestoreStep(const config::Master& master, const FiringPlan& plan, size_t loads) {
  switch (plan.snapshot) {
    case SnapshotStep::None:
    case SnapshotStep::Remember:
      return;
    case SnapshotStep::RestoreEmpty:
      hub_.Log(LogLevel::Info, fmt::format("«{}»: снимок пуст — включаю все устройства", master.Name));
      return;
    case SnapshotStep::RestoreGone:
      hub_.Log(LogLevel::Warn, fmt::format("«{}»: устройств из снимка больше нет — включаю все", master.Name));
      return;
    case SnapshotStep::RestoreKept:
      hub_.Log(LogLevel::Info, fmt::format("«{}»: возвращаю запомненные устройства — {} из {}", master.Name,
                                           plan.targets.size(), loads));
      return;
  }
}

// Writes `on` as the snapshot of the stored master with the same identifier. If that master was
// deleted meanwhile, nothing changes, yet success is still logged.
void Firing::remember(const config::Master& master, const std::vector<std::string>& on) {
  auto saved = store_.Update([&](config::Config& c) -> Result<void> {
    auto stored = std::find_if(c.Masters.begin(), c.Masters.end(),
                               [&](const config::Master& m) { return m.ID == master.ID; });
    if (stored != c.Masters.end()) stored->Snapshot = on;
    return {};
  });
  if (!saved) {
    hub_.Log(LogLevel::Error, fmt::format("«{}»: не удалось сохранить снимок: {}", master.Name, saved.error().text));
  } else {
    hub_.Log(LogLevel::Info, fmt::format("«{}»: запомнено включённых устройств — {}", master.Name, on.size()));
  }
  // Called whether or not the snapshot was saved.
  remembered_();
}

}  // namespace qzv::app
