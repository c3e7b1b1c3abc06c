/*
 * Builds the simulated controller's device list together with the JSON description published for
 * it. The list is either generated from a count per device kind or read from a file and parsed
 * with the devices parser. Generated devices start at "0" and are grouped eight to a room and six
 * rooms to a floor. Loaded devices take their initial state from the parsed description.
 */
#include "building.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "common/json.h"
#include "devices/parser.h"

namespace qzv::sim {
namespace {

// One kind of generated device: its id prefix, its state property, its Russian display name, and
// the BuildingSize member that holds how many to make.
struct Kind {
  const char* type;
  const char* property;
  const char* name;
  int BuildingSize::*count;
};

const Kind kKinds[] = {
    {"switch", "State", "Выключатель", &BuildingSize::switches},
    {"relay", "State", "Реле", &BuildingSize::relays},
    {"dimmer", "Enabled", "Диммер", &BuildingSize::dimmers},
    {"pwm", "Enabled", "ШИМ-канал", &BuildingSize::pwm},
    {"daligroup", "Enabled", "DALI-группа", &BuildingSize::daliGroups},
    {"discrete", "State", "Кнопка", &BuildingSize::inputs},
};

constexpr size_t kDevicesPerRoom = 8;
constexpr size_t kRoomsPerFloor = 6;

}  // namespace

Building GenerateBuilding(const BuildingSize& size) {
  Building b;
  std::vector<Json> objects;
  for (const Kind& kind : kKinds) {
    // Ids count from 1 within each kind, e.g. relay_1 to relay_N; the kind prefix keeps ids
    // distinct across kinds.
    for (int n = 1; n <= size.*kind.count; ++n) {
      SimDevice d{fmt::format("{}_{}", kind.type, n), kind.property, "0"};
      objects.push_back(Json{{"id", d.id}, {"name", fmt::format("{} {}", kind.name, n)}, {kind.property, d.state}});
      b.devices.push_back(std::move(d));
    }
  }
  Json floors = Json::array();
  // Devices fill rooms in order. With 8 per room and 6 rooms per floor, device index 48 starts
  // room 7 and floor 2, because 48/8 = 6 and 6 % 6 == 0.
  for (size_t i = 0; i < objects.size(); ++i) {
    size_t room = i / kDevicesPerRoom;
    // A floor is opened before its first room is added, so floors.back() below always exists.
    if (room % kRoomsPerFloor == 0 && i % kDevicesPerRoom == 0) {
      floors.push_back(Json{{"name", fmt::format("Этаж {}", floors.size() + 1)}, {"rooms", Json::array()}});
    }
    Json& rooms = floors.back()["rooms"];
    // Rooms are numbered across the whole building, not restarted on each floor.
    if (i % kDevicesPerRoom == 0) rooms.push_back(Json{{"name", fmt::format("Помещение {}", room + 1)}, {"devices", Json::array()}});
    rooms.back()["devices"].push_back(std::move(objects[i]));
  }
  b.description = DumpJson(Json{{"controller", {{"name", "Симулятор контроллера"}, {"floors", floors}}}});
  return b;
}

Result<Building> LoadBuilding(const std::string& path) {
  // Reads the file as raw bytes and keeps it unchanged as the description that gets published.
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("не удалось открыть " + path);
  std::stringstream text;
  text << in.rdbuf();
  Building b{text.str(), {}};
  auto parsed = devices::Parse(b.description, {});
  if (!parsed) return Fail(path + ": " + parsed.error().text);
  // Each parsed device starts at "1" if On() says so, otherwise at "0".
  for (const auto& d : *parsed) b.devices.push_back({d.ID, d.Property, d.On() ? "1" : "0"});
  return b;
}

}  // namespace qzv::sim
