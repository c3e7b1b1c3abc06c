// What the integration keeps on the broker while it is enabled: Home
// Assistant's discovery, each master's state and the availability.
#pragma once

#include <string>
#include <vector>

#include "app/discovery.h"
#include "app/views.h"
#include "config/config.h"

namespace qzv::app {

// The JSON a master's state topic carries: name, enabled, mode, loadsOn,
// loadsTotal, inProgress and lastFire (null before the first firing).
std::string EncodeMasterState(const MasterView& view);

// Every retained message the integration wants on the broker, in the order
// they go out: the discovery messages (with a discovery prefix set), the
// masters' states, then "online" on the status topic. None while disabled;
// none for a master whose identifier is not PublishableID.
std::vector<RetainedMessage> IntegrationMessages(const config::Config& settings,
                                                 const std::vector<MasterView>& masters);

}  // namespace qzv::app
