// A device of the controller and the rule that turns any state payload into
// one of the three state values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"

namespace qzv::devices {

// State values: "True" (on), "False" (off) and the empty string (no state
// reported yet). "True" and "False" are also the command payloads.
inline constexpr std::string_view kOn = "True";
inline constexpr std::string_view kOff = "False";

// One device as the controller's description gives it, with its latest state.
struct Device {
  // Identifier as the description gives it: type name, underscore, own part.
  std::string ID;
  // Display name; the identifier when the description gives no usable name.
  std::string Name;
  // Lower-case type name, the part of the identifier before the underscore.
  std::string Type;
  // Title, Property and Controllable of the device's type.
  std::string TypeTitle;
  std::string Property;
  bool Controllable = false;
  // "True", "False" or empty.
  std::string State;
  // When a state message last set State; nullopt until then (the zero instant).
  std::optional<WallTime> UpdatedAt;

  // True when State is "True", regardless of letter case.
  bool On() const;
};

// Writes the keys id, name, type, typeTitle, property, controllable, state and
// updatedAt, in that order. updatedAt is RFC 3339 in the local zone with as
// many fractional digits as needed; the zero instant is "0001-01-01T00:00:00Z".
void to_json(Json& j, const Device& d);

// "True" for 1, on and true, "False" for 0, off and false, in any letter case
// and with any white space around them; the empty string for anything else.
std::string normalizeValue(std::string_view payload);

}  // namespace qzv::devices
