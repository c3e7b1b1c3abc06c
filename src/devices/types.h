// Device types: what the service needs to know about a kind of device to read
// its state and to switch it.
#pragma once

#include <map>
#include <string>

namespace qzv::devices {

// One device type.
struct TypeInfo {
  // Name of the state property: the last segment of the device's state and
  // command topics and the key of the state in the controller's description.
  std::string Property;
  // Whether commands may be sent to devices of this type.
  bool Controllable = false;
  // Display name of the type, shown in the browser.
  std::string Title;
};

// The six types every controller has, keyed by lower-case type name. Built on
// first use and never changed afterwards, so any thread may read it.
const std::map<std::string, TypeInfo>& builtinTypes();

}  // namespace qzv::devices
