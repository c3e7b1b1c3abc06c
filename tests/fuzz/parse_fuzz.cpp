// The fuzzing entry point for the device-description parser: takes one
// payload and aborts on anything Parse must never do, which the fuzzer records
// as a crash. AFL++'s driver calls it under scripts/fuzz-parser; replay_main
// calls it for each file of the seed corpus in every other build.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "common/json.h"
#include "common/text.h"
#include "devices/parser.h"

namespace qzv::devices {
namespace {

// One user type overriding a built-in one, one left for Parse to fill in and
// one whose state key lowers beyond ASCII.
const std::map<std::string, TypeInfo> kUserTypes = {
    {"switch", {"Level", false, "Switch"}},
    {"fan", {"", true, ""}},
    {"lamp", {"Состояние", true, "Лампа"}},
};

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "parse_fuzz: %s\n", what);
    std::abort();
  }
}

void parseOne(std::string_view payload) {
  auto devices = Parse(payload, kUserTypes);
  if (!devices) {
    require(devices.error().text.starts_with("некорректный JSON: "), "an error without the reader's prefix");
    return;
  }
  std::set<std::string> ids;
  const Device* previous = nullptr;
  for (const Device& device : *devices) {
    require(ids.insert(device.ID).second, "an identifier listed twice");
    require(SplitID(device.ID) == device.Type, "a type that does not follow from the identifier");
    require(!IsBlank(device.Name) && !device.Property.empty() && !device.TypeTitle.empty(), "an empty field");
    require(!device.UpdatedAt, "a state time from a description");
    require(!previous || std::tie(previous->Type, previous->Name, previous->ID) < std::tie(device.Type, device.Name, device.ID),
            "devices out of order");
    auto written = ParseJson(EncodeDevice(device));
    require(written && (*written)["id"] == device.ID && (*written)["name"] == device.Name,
            "a device written as text that does not read back");
    previous = &device;
  }
}

}  // namespace
}  // namespace qzv::devices

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qzv::devices::parseOne(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
