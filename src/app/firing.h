// When masters fire, and what starts a firing: the edges of trigger inputs,
// held back by each master's debounce window, and firings by hand.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/action.h"
#include "app/counts.h"
#include "app/decision.h"
#include "app/engine_clock.h"
#include "app/hub.h"
#include "app/sequencer.h"
#include "common/error.h"
#include "config/store.h"
#include "devices/registry.h"
#include "mqttc/client.h"

namespace qzv::app {

class Firing {
 public:
  // `remembered` is called once a snapshot is stored, after its firing's commands.
  Firing(config::Store& store, const devices::Registry& registry, Hub& hub, FiringCounts& counts,
         mqttc::Client& client, Sequencer& sequencer, EngineClock& clock, std::function<void()> remembered);

  // A device's state changed from `previous` to `current` (a live change, not
  // a retained one): fires the enabled masters it triggers on that edge, in
  // settings order. On the broker's delivery thread.
  void OnStateChange(const std::string& id, devices::Power previous, devices::Power current);

  // Fires a master by hand, by its mode or with `action`: from the page
  // (`source` Web, on an HTTP handler's thread) or by a command over the
  // broker (Mqtt, on its delivery thread). The source's name is what the log
  // and the firing's record show.
  Result<void> FireByHand(const std::string& id, std::optional<Action> action, FiringSource source);

  // Fires a master at a time of its schedule, by its mode or with `action`,
  // whatever its debounce window; the scheduler's thread.
  void FireOnSchedule(const config::Master& master, const std::string& login, std::optional<Action> action,
                      std::string source);

 private:
  bool allowFire(const std::string& id, std::chrono::milliseconds debounce);
  // `source` names what fired it in the log: a trigger's identifier, "web",
  // "mqtt" or "расписание HH:MM".
  // `login` is the root of the command topics.
  void fire(const config::Master& master, const std::string& login, FiringSource kind, std::string source,
            std::optional<Action> action);
  // Logs what a restoring firing does with its snapshot.
  void logRestoreStep(const config::Master& master, const FiringPlan& plan, size_t loads);
  void remember(const config::Master& master, const std::vector<std::string>& on);

  config::Store& store_;
  const devices::Registry& registry_;
  Hub& hub_;
  FiringCounts& counts_;
  mqttc::Client& client_;
  Sequencer& sequencer_;
  EngineClock& clock_;
  const std::function<void()> remembered_;

  std::mutex mu_;  // guards lastFire_
  std::map<std::string, EngineClock::TimePoint> lastFire_;  // by master
};

}  // namespace qzv::app
