// Controller descriptions of any size for the benchmarks.
#pragma once

#include <string>

namespace qzv::bench {

// A description of `devices` devices laid out as a controller might: floors
// holding rooms holding device groups, devices of every built-in type and of
// types in no table, Cyrillic names under varying keys, and objects that are
// no devices.
std::string ControllerDescription(int devices);

}  // namespace qzv::bench
