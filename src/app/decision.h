// What a firing does, decided from the master, its loads as they are now and
// what was asked for: a pure function, no threads, broker or settings file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/action.h"
#include "config/config.h"
#include "devices/device.h"

namespace qzv::app {

// What a firing does with a "restore" master's snapshot.
enum class SnapshotStep {
  None,          // another mode, or switched on by hand
  Remember,      // switching off: `remembered` becomes the snapshot
  RestoreEmpty,  // switching on without a snapshot: every load
  RestoreGone,   // switching on, none of the snapshot's loads left: every load
  RestoreKept,   // switching on exactly the snapshot's loads still there
};

struct FiringPlan {
  Action action = Action::Off;
  std::vector<devices::Device> targets;  // in load order
  SnapshotStep snapshot = SnapshotStep::None;
  std::vector<std::string> remembered;  // with Remember: the loads that are on
};

// `loads` are the master's controllable loads in load order, as the registry
// has them now; `requested` is the action asked for by hand, nullopt to act
// by the master's mode.
FiringPlan Decide(const config::Master& master, std::vector<devices::Device> loads, std::optional<Action> requested);

}  // namespace qzv::app
