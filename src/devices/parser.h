// Finds the devices in the controller's description of itself: a JSON
// document of no fixed layout, searched at any depth for device objects.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "devices/device.h"
#include "devices/types.h"

namespace qzv::devices {

// The devices of `payload`, each identifier once, sorted byte-wise by type,
// name and identifier, all without a state time. `userTypes` (keyed by
// lower-case type name) take precedence over the built-in types; an entry
// with an empty Title gets the type name, one with an empty Property "State".
// Fails only when the payload is not exactly one JSON document nested at most
// kMaxJsonDepth levels, with the JSON reader's error.
Result<std::vector<Device>> Parse(std::string_view payload, const std::map<std::string, TypeInfo>& userTypes);

// The lower-case type name of a device identifier (surrounding white space
// ignored), or nullopt when it is not a type name, an underscore and the
// device's own part.
std::optional<std::string> SplitID(std::string_view id);

}  // namespace qzv::devices
