// The devices of the controller in display order, each with its latest state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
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
  // Takes `devices` (each identifier once, in display order). A listed device that arrives without a state
  // keeps the state and time it had; devices no longer listed are dropped.
  void Replace(std::vector<Device> devices);

  // Sets the state of device `id` and stamps it with the current time, even
  // when the state stays the same.
  StateChange SetState(const std::string& id, Power state);

  // A copy of device `id`, or nullopt when there is none.
  std::optional<Device> Get(const std::string& id) const;

  // Copies of all devices in display order.
  std::vector<Device> List() const;

  // All devices in display order as compact JSON text (EncodeDevices),
  // encoded once per change and shared by every reader until the next one:
  // a description's event, the device list and the state view read the same text.
  std::shared_ptr<const std::string> ListJson() const;

  size_t Len() const;

 private:
  mutable std::shared_mutex mu_;
  std::vector<Device> devices_;                        // display order
  std::unordered_map<std::string, size_t> indexByID_;  // position in devices_
  uint64_t version_ = 0;  // counts changes

  // The last text encoded and the version it shows; behind a lock of its own,
  // so that encoding happens outside the registry's.
  mutable std::mutex encodedMu_;
  mutable std::shared_ptr<const std::string> encoded_;
  mutable uint64_t encodedVersion_ = 0;
};

}  // namespace qzv::devices
