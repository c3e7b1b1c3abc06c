// What restoring a backup makes of the settings: the backup is another box's
// settings, or this box's earlier ones, and some of them belong to the box.
#pragma once

#include "config/config.h"

namespace qzv::app {

// The backup's broker settings, integration, masters and device types over `current`,
// which keeps its web access section, its broker password while the broker's
// host and login stay the same (another broker or login clears it, as a
// changed login does), and its web address unless `takeWebAddr`. Both are
// normalised. Masters are taken as they are, even those whose devices this
// controller lacks: they show as missing.
config::Config restoredSettings(const config::Config& current, const config::Config& backup, bool takeWebAddr);

}  // namespace qzv::app
