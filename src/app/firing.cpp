// When a master fires and what a firing does.
#include <algorithm>

#include <fmt/format.h>

#include "app/app.h"
#include "devices/device.h"

namespace qzv::app {

void App::handleEdge(const std::string& id, const std::string& previous, const std::string& current) {
  // A first report after a start or a refill is no edge.
  if (previous.empty()) return;
  bool rising = previous == devices::kOff && current == devices::kOn;
  bool falling = previous == devices::kOn && current == devices::kOff;
  config::Config settings = store_.Get();
  for (const auto& master : settings.Masters) {
    if (!master.Enabled || std::find(master.Triggers.begin(), master.Triggers.end(), id) == master.Triggers.end()) {
      continue;
    }
    if (master.Edge == "falling" ? !falling : !rising) continue;
    if (!allowFire(master.ID, master.DebounceMs)) {
      hub_.Log("info", fmt::format("«{}»: срабатывание подавлено антидребезгом", master.Name));
      continue;
    }
    execute(master, FiringSource::Trigger, id, "");
  }
}

bool App::allowFire(const std::string& id, int debounceMs) {
  std::lock_guard lock(mu_);
  auto now = Clock::now();
  auto last = lastFire_.find(id);
  if (last != lastFire_.end() && now - last->second < std::chrono::milliseconds(debounceMs)) return false;
  lastFire_[id] = now;
  return true;
}

void App::execute(const config::Master& master, FiringSource kind, std::string source, const std::string& action) {
  config::Config settings = store_.Get();
  std::vector<devices::Device> targets;
  for (const auto& id : master.Loads) {
    if (auto device = reg_.Get(id); device && device->Controllable) targets.push_back(std::move(*device));
  }
  if (targets.empty()) {
    hub_.Log("warn", fmt::format("«{}»: нет управляемых устройств для применения", master.Name));
    return;
  }
  firings_.Add(master.ID, kind);
  bool anyOn = std::any_of(targets.begin(), targets.end(), [](const devices::Device& d) { return d.On(); });
  std::string decided = action;
  if (decided.empty()) {
    if (master.Mode == "on" || master.Mode == "off") {
      decided = master.Mode;
    } else {
      decided = anyOn ? "off" : "on";
    }
  }
  if (master.Mode == "restore") {
    if (decided == "off") {
      saveSnapshot(master, targets);
    } else if (action.empty()) {
      targets = restoreSnapshot(master, targets);
    }
  }
  Sequence seq{.master = master,
               .login = settings.MQTT.Login,
               .targets = std::move(targets),
               .action = decided,
               .source = std::move(source)};
  if (master.StepMs == 0) {
    runSequence(seq);
    return;
  }
  std::stop_source cancel = beginSequence(master.ID);
  seq.cancel = cancel;
  bool started = workers_.Start([this, seq = std::move(seq)](std::stop_token shutdown) mutable {
    // Shutting down cancels the sequence as a newer firing would.
    seq.shutdown = shutdown;
    std::stop_callback onShutdown(shutdown, [cancel = seq.cancel]() mutable { cancel.request_stop(); });
    runSequence(seq);
  });
  if (!started) endSequence(master.ID, cancel);
}

Result<void> App::FireMaster(const std::string& id, const std::string& action) {
  config::Config settings = store_.Get();
  auto master = std::find_if(settings.Masters.begin(), settings.Masters.end(),
                             [&](const config::Master& m) { return m.ID == id; });
  if (master == settings.Masters.end()) return Fail("мастер-выключатель не найден");
  if (!mq_.Connected()) return Fail("нет соединения с брокером");
  allowFire(master->ID, 0);
  execute(*master, FiringSource::Web, "web", action);
  return {};
}

}  // namespace qzv::app
