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

// Home Assistant's discovery messages of every master: none while disabled
// or without a discovery prefix, none for a master whose identifier is not
// PublishableID. They follow from the settings alone.
std::vector<RetainedMessage> DiscoveryOf(const config::Config& settings);

// Every retained message the integration wants on the broker, in the order
// they go out: `discovery` (DiscoveryOf the same settings), the masters'
// states, then "online" on the status topic. None while disabled; no state
// for a master whose identifier is not PublishableID.
std::vector<RetainedMessage> IntegrationMessages(const config::Config& settings,
                                                 const std::vector<RetainedMessage>& discovery,
                                                 const std::vector<MasterView>& masters);

}  // namespace qzv::app
