/*
 * Checks the device model: ParsePower reads on/off words with case and whitespace ignored,
 * PowerName writes "True" and "False" that parse back, Device.On holds only for Power::On, and
 * EncodeDevice and EncodeDevices write JSON with fixed key order and RFC 3339 times. builtinTypes
 * is checked for its six types and their titles, properties and control flags.
 */
#include "devices/device.h"

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "devices/types.h"

namespace qzv::devices {
namespace {

TEST(ParsePower, MapsOnAndOffWordsAndNothingElse) {
  struct Case {
    std::string payload;
    std::optional<Power> want;
  } cases[] = {
      {"1", Power::On},          {"on", Power::On},       {"ON", Power::On},       {"  True  ", Power::On},
      {"true\r\n", Power::On},   {"\u00A0oN\u3000", Power::On},
      {"0", Power::Off},         {"off", Power::Off},     {"OFF", Power::Off},     {"False", Power::Off},
      {"", std::nullopt},        {"   ", std::nullopt},   {"yes", std::nullopt},   {"2", std::nullopt},
      {"1.0", std::nullopt},     {"onn", std::nullopt},   {"enabled", std::nullopt}, {"\"true\"", std::nullopt},
      {"t rue", std::nullopt},   {std::string(1 << 20, 'x'), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParsePower(c.payload), c.want) << "payload: " << c.payload.substr(0, 20);
  }
}

// The names are what browsers read and what commands carry, and a command
// must read back as the state it asks for.
TEST(PowerName, GivesTheStateTextsAndCommandsThatParseBack) {
  EXPECT_EQ(PowerName(Power::On), "True");
  EXPECT_EQ(PowerName(Power::Off), "False");
  EXPECT_EQ(PowerName(Power::Unknown), "");
  for (Power power : {Power::On, Power::Off}) EXPECT_EQ(ParsePower(PowerName(power)), power);
}

TEST(Device, IsOnOnlyForTheOnState) {
  // Unknown counts as off as well.
  for (auto [state, on] : {std::pair{Power::On, true}, {Power::Off, false}, {Power::Unknown, false}}) {
    Device device;
    device.State = state;
    EXPECT_EQ(device.On(), on) << PowerName(state);
  }
}

TEST(Device, IsWrittenWithItsKeysInOrderAndTheZeroInstantWhenNeverUpdated) {
  Device lamp{.ID = "switch_1", .Name = "Лампа <1>", .Type = "switch", .TypeTitle = "Выключатель",
              .Property = "State", .Controllable = true, .State = Power::Unknown, .UpdatedAt = std::nullopt};
  // An unknown state is written as an empty string, and a missing update time as the zero instant.
  EXPECT_EQ(EncodeDevice(lamp),
            R"({"id":"switch_1","name":"Лампа <1>","type":"switch","typeTitle":"Выключатель",)"
            R"("property":"State","controllable":true,"state":"","updatedAt":"0001-01-01T00:00:00Z"})");

  // 1,700,000,000 seconds is 20 past a whole minute, and the extra 500 ms gives ":20.5".
  lamp.UpdatedAt = WallTime{} + std::chrono::milliseconds(1'700'000'000'500);
  std::string updatedAt = Json::parse(EncodeDevice(lamp))["updatedAt"];
  EXPECT_EQ(updatedAt, FormatRfc3339(*lamp.UpdatedAt, true));
  EXPECT_NE(updatedAt.find(":20.5"), std::string::npos) << updatedAt;
}

TEST(Device, ListsAreArraysOfTheSameText) {
  Device lamp{.ID = "switch_1", .Name = "\"Лампа\"\n", .Type = "switch", .TypeTitle = "Выключатель",
              .Property = "State", .Controllable = false, .State = Power::On, .UpdatedAt = std::nullopt};
  EXPECT_EQ(EncodeDevices({}), "[]");
  // Items are joined by a bare comma, with no spaces.
  EXPECT_EQ(EncodeDevices({lamp, lamp}), "[" + EncodeDevice(lamp) + "," + EncodeDevice(lamp) + "]");
  Json read = Json::parse(EncodeDevice(lamp));
  // Quotes and newlines in names are escaped and read back unchanged.
  EXPECT_EQ(read["name"], "\"Лампа\"\n");
  EXPECT_EQ(read["controllable"], false);
  EXPECT_EQ(read["state"], "True");
}

TEST(BuiltinTypes, HasTheSixTypesWithOnlyDiscreteReadOnly) {
  const auto& types = builtinTypes();
  ASSERT_EQ(types.size(), 6u);
  EXPECT_FALSE(types.at("discrete").Controllable);
  EXPECT_EQ(types.at("discrete").Title, "Дискретный вход");
  EXPECT_EQ(types.at("dimmer").Property, "Enabled");
  EXPECT_EQ(types.at("daligroup").Title, "DALI-группа");
  for (const char* name : {"switch", "relay", "pwm", "dimmer", "daligroup"}) {
    EXPECT_TRUE(types.at(name).Controllable) << name;
  }
}

}  // namespace
}  // namespace qzv::devices
