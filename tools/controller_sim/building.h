// The simulated controller's devices: loaded from a description file or
// generated as a building with Russian names.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/error.h"

namespace qzv::sim {

struct SimDevice {
  std::string id;        // e.g. "relay_3"
  std::string property;  // "State" or "Enabled": the state topic's last level
  std::string state;     // "1" or "0"
};

struct Building {
  std::string description;  // the JSON published on the configuration topic
  std::vector<SimDevice> devices;
};

// How many devices of each built-in type to generate.
struct BuildingSize {
  int switches = 0;
  int relays = 0;
  int dimmers = 0;
  int pwm = 0;
  int daliGroups = 0;
  int inputs = 0;
};

// A building with rooms on floors, devices nested in objects and arrays as
// real descriptions are, every load off.
Building GenerateBuilding(const BuildingSize& size);

// The description in `path`, with every device object found in it (an "id"
// matching type_part, its state under "State"/"Enabled" or off).
Result<Building> LoadBuilding(const std::string& path);

}  // namespace qzv::sim
