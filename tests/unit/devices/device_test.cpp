#include "devices/device.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "devices/types.h"

namespace qzv::devices {
namespace {

TEST(NormalizeValue, MapsOnAndOffWordsAndNothingElse) {
  struct Case {
    std::string payload, want;
  } cases[] = {
      {"1", "True"},        {"on", "True"},     {"ON", "True"},      {"  True  ", "True"},
      {"true\r\n", "True"}, {"\u00A0oN\u3000", "True"},
      {"0", "False"},       {"off", "False"},   {"OFF", "False"},    {"False", "False"},
      {"", ""},             {"   ", ""},        {"yes", ""},         {"2", ""},
      {"1.0", ""},          {"onn", ""},        {"enabled", ""},     {"\"true\"", ""},
      {"t rue", ""},        {std::string(1 << 20, 'x'), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalizeValue(c.payload), c.want) << "payload: " << c.payload.substr(0, 20);
  }
}

TEST(Device, IsOnOnlyForTheOnState) {
  for (auto [state, on] : {std::pair{"True", true}, {"TRUE", true}, {"False", false}, {"", false}}) {
    Device device;
    device.State = state;
    EXPECT_EQ(device.On(), on) << state;
  }
}

TEST(Device, IsWrittenWithItsKeysInOrderAndTheZeroInstantWhenNeverUpdated) {
  Device lamp{.ID = "switch_1", .Name = "Лампа <1>", .Type = "switch", .TypeTitle = "Выключатель",
              .Property = "State", .Controllable = true, .State = "", .UpdatedAt = std::nullopt};
  EXPECT_EQ(DumpJson(Json(lamp)),
            R"({"id":"switch_1","name":"Лампа <1>","type":"switch","typeTitle":"Выключатель",)"
            R"("property":"State","controllable":true,"state":"","updatedAt":"0001-01-01T00:00:00Z"})");

  lamp.UpdatedAt = WallTime{} + std::chrono::milliseconds(1'700'000'000'500);
  std::string updatedAt = Json(lamp)["updatedAt"];
  EXPECT_EQ(updatedAt, FormatRfc3339(*lamp.UpdatedAt, true));
  EXPECT_NE(updatedAt.find(":20.5"), std::string::npos) << updatedAt;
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
