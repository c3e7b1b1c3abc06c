/*
 * Turns a master, its current loads and an optional request into a plan: the action, the loads to
 * switch, and what happens to a restore master's snapshot.
 */
#include "app/decision.h"

#include <algorithm>

namespace qzv::app {
namespace {

Action byMode(config::Mode mode, const std::vector<devices::Device>& loads) {
  switch (mode) {
    case config::Mode::On:
      return Action::On;
    case config::Mode::Off:
      return Action::Off;
    case config::Mode::Toggle:
    case config::Mode::Restore:
      // If any load is on the master switches everything off; with all loads off, or none at all,
      // it switches on. For example, A off and B on gives Off.
      return std::any_of(loads.begin(), loads.end(), [](const devices::Device& d) { return d.On(); }) ? Action::Off
                                                                                                      : Action::On;
  }
  return Action::Off;
}

bool keepsSnapshot(config::Mode mode) {
  switch (mode) {
    case config::Mode::On:
    case config::Mode::Off:
    case config::Mode::Toggle:
      return false;
    case config::Mode::Restore:
      return true;
  }
  return false;
}

}  // namespace

// An explicit request always sets the action; only restore masters go on to the snapshot steps.
FiringPlan Decide(const config::Master& master, std::vector<devices::Device> loads, std::optional<Action> requested) {
  FiringPlan plan;
  plan.action = requested.value_or(byMode(master.Mode, loads));
  plan.targets = std::move(loads);
  if (!keepsSnapshot(master.Mode)) return plan;
  // Switching off remembers the loads that were on: with A on and B off, the snapshot becomes [A].
  if (plan.action == Action::Off) {
    plan.snapshot = SnapshotStep::Remember;
    for (const auto& d : plan.targets) {
      if (d.On()) plan.remembered.push_back(d.ID);
    }
    return plan;
  }
  // Switching on by hand means every load, whatever was remembered.
  if (requested) return plan;
  if (master.Snapshot.empty()) {
    plan.snapshot = SnapshotStep::RestoreEmpty;
    return plan;
  }
  // Kept loads stay in load order, not snapshot order. With snapshot [B, X] and loads A and B,
  // only B is switched; with snapshot [X], no kept load is left, so every load is switched.
  std::vector<devices::Device> kept;
  for (const auto& d : plan.targets) {
    if (std::find(master.Snapshot.begin(), master.Snapshot.end(), d.ID) != master.Snapshot.end()) kept.push_back(d);
  }
  if (kept.empty()) {
    plan.snapshot = SnapshotStep::RestoreGone;
    return plan;
  }
  plan.snapshot = SnapshotStep::RestoreKept;
  plan.targets = std::move(kept);
  return plan;
}

}  // namespace qzv::app
