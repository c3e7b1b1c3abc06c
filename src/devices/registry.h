// The devices of the controller in display order, each with its latest state.
#pragma once

#include <cstddef>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "devices/device.h"

namespace qzv::devices {

// What SetState did.
struct StateChange {
  // The device's state before the call; Unknown when the device is unknown.
  Power previous = Power::Unknown;
  // The state now differs from `previous`.
  bool changed = false;
  // The registry holds a device with the identifier.
  bool found = false;
};

// Refilled as a whole from each controller description and updated one device
// at a time from state messages. Safe for any number of threads; every result
// is a copy, and no call reaches outside the registry while holding its lock.
class Registry {
 public:
  // Takes `devices` (each identifier once, in display order) and the raw
  // description they came from. A listed device that arrives without a state
  // keeps the state and time it had; devices no longer listed are dropped.
  void Replace(std::vector<Device> devices, std::string raw);

  // Sets the state of device `id` from a state payload (see ParsePower)
  // and stamps it with the current time, even when the state stays the same.
  // An unrecognised payload changes nothing.
  StateChange SetState(const std::string& id, std::string_view value);

  // A copy of device `id`, or nullopt when there is none.
  std::optional<Device> Get(const std::string& id) const;

  // Copies of all devices in display order.
  std::vector<Device> List() const;

  size_t Len() const;

  // The raw description last given to Replace.
  std::string RawConfig() const;

 private:
  mutable std::shared_mutex mu_;
  std::vector<Device> devices_;                        // display order
  std::unordered_map<std::string, size_t> indexByID_;  // position in devices_
  std::string rawCfg_;
};

}  // namespace qzv::devices
