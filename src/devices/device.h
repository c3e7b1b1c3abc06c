// A device of the controller and its on/off state, which is text only in
// broker payloads and in what browsers read: read with ParsePower, written
// with PowerName.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace qzv::devices {

// Whether a device is on; Unknown until the controller reports it.
enum class Power { Unknown, Off, On };

// "True", "False", or the empty string for Unknown. "True" and "False" are
// also the command payloads.
std::string_view PowerName(Power power);

// On for 1, on and true, Off for 0, off and false, in any letter case and with
// any white space around them; nullopt for anything else.
std::optional<Power> ParsePower(std::string_view payload);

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
  Power State = Power::Unknown;
  // When a state message last set State; nullopt until then (the zero instant).
  std::optional<WallTime> UpdatedAt;

  bool On() const { return State == Power::On; }
};

// A device as compact JSON text, as the JSON library would write it: the keys
// id, name, type, typeTitle, property, controllable, state and updatedAt, in
// that order. updatedAt is RFC 3339 in the local zone with as many fractional
// digits as needed; the zero instant is "0001-01-01T00:00:00Z".
std::string EncodeDevice(const Device& d);
// A list of devices as a compact JSON array of the above.
std::string EncodeDevices(const std::vector<Device>& devices);

}  // namespace qzv::devices
