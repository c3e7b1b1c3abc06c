/*
 * Checks Parse, which walks a whole JSON document, turns each object with a matching string
 * identifier into a Device and sorts the result. The type comes from the identifier's prefix via
 * SplitID, and its title, state property and control flag come from the user types, then the
 * built-in ones, then fallbacks. The tests cover key precedence, duplicates, ordering, refused
 * documents, huge strings and the nesting limit on a small stack, and check SplitID against a
 * regular expression.
 */
#include "devices/parser.h"

#include <pthread.h>

#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"

namespace qzv::devices {
namespace {

using Types = std::map<std::string, TypeInfo>;

// One line per device, "id|name|type|typeTitle|property|controllable|state",
// so that a case reads like the list it expects.
std::vector<std::string> describe(const std::vector<Device>& devices) {
  std::vector<std::string> out;
  for (const auto& d : devices) {
    // An unknown state gives an empty last field, since PowerName returns "" for it.
    out.push_back(d.ID + "|" + d.Name + "|" + d.Type + "|" + d.TypeTitle + "|" + d.Property + "|" +
                  (d.Controllable ? "rw" : "ro") + "|" + std::string(PowerName(d.State)));
  }
  return out;
}

std::vector<std::string> parseAndDescribe(const std::string& payload, const Types& userTypes = {}) {
  auto devices = Parse(payload, userTypes);
  // A refusal is recorded and an empty list returned, so the case shows both the error and the
  // mismatch.
  EXPECT_TRUE(devices.has_value()) << payload << ": " << devices.error().text;
  return devices ? describe(*devices) : std::vector<std::string>{};
}

using Lines = std::vector<std::string>;

TEST(Parse, FindsDevicesByTheirKeysAnywhereInTheDocument) {
  // Sorted by type, so the relay comes before the switch.
  const Lines relayAndLamp{"relay_2|relay_2|relay|Реле|State|rw|False", "switch_1|Lamp|switch|Выключатель|State|rw|True"};
  struct Case {
    const char* what;
    std::string payload;
    Lines want;
  } cases[] = {
      {"two devices in an array, sorted by type",
       R"({"devices":[{"id":"switch_1","name":"Lamp","State":true},{"id":"relay_2","State":"0"}]})", relayAndLamp},
      {"the same nested deeper",
       R"([{"a":{"b":[[{"id":"switch_1","name":"Lamp","State":true}]]}},{"c":{"d":{"id":"relay_2","State":"0"}}}])",
       relayAndLamp},
      {"identifier keeps its capitals, type and names from the alternative keys",
       R"({"ID":"Dimmer_3","Title":"Hall","Enabled":"on"})", {"Dimmer_3|Hall|dimmer|Диммер|Enabled|rw|True"}},
      {"type in no table with State: numbers are no state",
       R"({"id":"sensor_5","State":1})", {"sensor_5|sensor_5|sensor|sensor|State|rw|"}},
      {"type in no table: Enabled wins over State, and even null counts",
       R"({"id":"fan_1","State":"1","Enabled":null})", {"fan_1|fan_1|fan|fan|Enabled|rw|"}},
      {"type in no table without Enabled or State is no device", R"({"id":"thermo_1","value":"20"})", {}},
      {"built-in property wins over the fallbacks", R"({"id":"switch_1","Enabled":"1","State":"0"})",
       {"switch_1|switch_1|switch|Выключатель|State|rw|False"}},
      {"state read from the lower-case property", R"({"id":"dimmer_1","enabled":"OFF"})",
       {"dimmer_1|dimmer_1|dimmer|Диммер|Enabled|rw|False"}},
      {"unrecognised state is empty", R"({"id":"discrete_1","State":"yes"})",
       {"discrete_1|discrete_1|discrete|Дискретный вход|State|ro|"}},
      {"an empty id is accepted and ends the search", R"({"id":"","ID":"switch_1"})", {}},
      {"a numeric id is passed over", R"({"id":5,"ID":"switch_1"})",
       {"switch_1|switch_1|switch|Выключатель|State|rw|"}},
      {"a boolean id never matches", R"({"id":true,"State":"1"})", {}},
      {"a blank name ends the search and gives the identifier", R"({"id":"switch_1","Name":"  ","title":"Lamp"})",
       {"switch_1|switch_1|switch|Выключатель|State|rw|"}},
      {"a boolean name is taken as text, a name keeps its spaces", R"([{"id":"switch_1","Name":false},
        {"id":"switch_2","Name":[],"name":" Лампа "}])",
       {"switch_2| Лампа |switch|Выключатель|State|rw|", "switch_1|False|switch|Выключатель|State|rw|"}},
      {"identifier with surrounding spaces is kept as written", R"({"id":" relay_7 "})",
       {" relay_7 | relay_7 |relay|Реле|State|rw|"}},
      {"the first of equal identifiers wins", R"([{"id":"switch_1","name":"A"},{"id":"switch_1","name":"B"}])",
       {"switch_1|A|switch|Выключатель|State|rw|"}},
      {"a device inside a device: both, the outer one met first",
       R"({"id":"relay_1","name":"outer","in":[{"id":"switch_2"},{"id":"relay_1","name":"inner"}]})",
       {"relay_1|outer|relay|Реле|State|rw|", "switch_2|switch_2|switch|Выключатель|State|rw|"}},
      {"a repeated key counts by its last value, whatever its kind",
       R"([{"id":"switch_1","name":"A","name":"B","State":"1","State":{"x":1}},{"id":5,"id":"relay_1"}])",
       {"relay_1|relay_1|relay|Реле|State|rw|", "switch_1|B|switch|Выключатель|State|rw|"}},
      {"sorted by type, name, identifier, byte by byte",
       R"([{"id":"switch_2","name":"x"},{"id":"switch_10","name":"x"},{"id":"switch_3","name":"Б"},
           {"id":"switch_4","name":"b"},{"id":"switch_5","name":"B"},{"id":"daligroup_1","name":"z"}])",
       {"daligroup_1|z|daligroup|DALI-группа|Enabled|rw|", "switch_5|B|switch|Выключатель|State|rw|",
        "switch_4|b|switch|Выключатель|State|rw|", "switch_10|x|switch|Выключатель|State|rw|",
        "switch_2|x|switch|Выключатель|State|rw|", "switch_3|Б|switch|Выключатель|State|rw|"}},
      {"no devices at all: null", "null", {}},
      {"no devices at all: a number", " 42 ", {}},
      {"no devices at all: an empty object", "{}", {}},
      {"no devices at all: objects without identifiers", R"([{"name":"switch_1"},{"State":"1"}])", {}},
  };
  // Booleans and on/off words are states and numbers are not; the type comes lower-cased from the
  // identifier's prefix.
  for (const auto& c : cases) {
    EXPECT_EQ(parseAndDescribe(c.payload), c.want) << c.what;
  }
}

TEST(Parse, UserTypesComeBeforeBuiltInTypesAndGetDefaults) {
  // TypeInfo is given as property, controllable, title: switch becomes read-only with property
  // Level, and fan's empty property and title fall back to State and the type name.
  Types user{{"switch", {"Level", false, "Switch"}}, {"fan", {"", true, ""}}};
  EXPECT_EQ(parseAndDescribe(R"([{"id":"switch_1","State":"1","level":"on"},{"id":"fan_1","State":"0"}])", user),
            (Lines{"fan_1|fan_1|fan|fan|State|rw|False", "switch_1|switch_1|switch|Switch|Level|ro|True"}));
  // The state key is lowered by Unicode rules, not only ASCII.
  Types cyrillic{{"lamp", {"Состояние", true, "Лампа"}}};
  EXPECT_EQ(parseAndDescribe(R"({"id":"lamp_1","состояние":"1"})", cyrillic), (Lines{"lamp_1|lamp_1|lamp|Лампа|Состояние|rw|True"}));
}

TEST(Parse, RefusesWhatIsNotExactlyOneValidDocument) {
  // Trailing text, two documents, empty input, a cut-off object, an invalid UTF-8 byte, a lone
  // surrogate escape and a trailing comma.
  for (std::string payload : {"{} x", "{}{}", "", "{\"id\":", "{\"id\":\"switch_\xff\"}", "\"\\ud800\"", "[1,]"}) {
    auto devices = Parse(payload, {});
    ASSERT_FALSE(devices.has_value()) << payload;
    EXPECT_TRUE(devices.error().text.starts_with("некорректный JSON: ")) << devices.error().text;
  }
}

TEST(Parse, CopesWithHugeStrings) {
  std::string name(1 << 20, 'n');
  std::string ownPart(1 << 20, '7');
  // A 1 MiB identifier part, name and state value; the state text is no on/off word, so it stays
  // unknown.
  auto devices = Parse(R"({"id":"switch_)" + ownPart + R"(","name":")" + name + R"(","State":")" + name + "\"}", {});
  ASSERT_TRUE(devices.has_value());
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ((*devices)[0].ID, "switch_" + ownPart);
  EXPECT_EQ((*devices)[0].Name, name);
  EXPECT_EQ((*devices)[0].State, Power::Unknown);
}

// Runs `body` on a thread with a 256 KiB stack, smaller than any thread of
// the service gets, so that a recursion per nesting level would overflow it.
void onSmallStack(void (*body)()) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    // The body travels through pthread's void* argument and is cast back to a function pointer.
    reinterpret_cast<void (*)()>(arg)();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, reinterpret_cast<void*>(body)), 0);
  // Joined before returning, so every expectation in the body has run.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

std::string nestedArrays(int depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

std::string nestedObjects(int depth, const std::string& inner) {
  std::string out;
  // Each level is a relay device holding the next level in "in", so depth d around a lamp gives d
  // + 1 devices.
  for (int i = 0; i < depth; ++i) out += R"({"id":"relay_)" + std::to_string(i) + R"(","in":)";
  return out + inner + std::string(depth, '}');
}

TEST(Parse, TakesTheDeepestAcceptedNestingAndRefusesDeeperOnASmallStack) {
  onSmallStack([] {
    const std::string lamp = R"({"id":"switch_1"})";
    // kMaxJsonDepth - 1 arrays around the lamp object make kMaxJsonDepth levels, the deepest
    // accepted; one more array is refused.
    auto deepest = Parse(nestedArrays(kMaxJsonDepth - 1, lamp), {});
    EXPECT_TRUE(deepest.has_value() && deepest->size() == 1);
    EXPECT_FALSE(Parse(nestedArrays(kMaxJsonDepth, lamp), {}).has_value());

    auto devices = Parse(nestedObjects(kMaxJsonDepth - 1, lamp), {});
    // kMaxJsonDepth - 1 relays plus the lamp: kMaxJsonDepth devices.
    EXPECT_TRUE(devices.has_value() && devices->size() == static_cast<size_t>(kMaxJsonDepth));
    EXPECT_FALSE(Parse(nestedObjects(kMaxJsonDepth, lamp), {}).has_value());
  });
}

TEST(SplitID, MatchesTypeNameUnderscoreAndOwnPart) {
  struct Case {
    std::string id;
    std::optional<std::string> want;
  } cases[] = {
      {"switch_1", "switch"}, {"Dimmer_3", "dimmer"}, {"sw_1-2", "sw"},  {"a_-", "a"},
      {" relay_2\n", "relay"}, {"\u00A0x9_Y\u3000", "x9"},
      {"my_switch_1", std::nullopt}, {"1switch_1", std::nullopt}, {"switch_", std::nullopt},
      {"switch_1.2", std::nullopt},  {"switch 1", std::nullopt},  {"_1", std::nullopt},
      {"", std::nullopt},            {"switch_1 2", std::nullopt}, {"свитч_1", std::nullopt},
      {"switch_1\n2", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitID(c.id), c.want) << c.id;
  }
}

TEST(SplitID, AgreesWithTheRegularExpressionOnRandomIdentifiers) {
  const std::regex pattern(R"(^([A-Za-z][A-Za-z0-9]*)_([A-Za-z0-9\-]+)$)");
  // The alphabet mixes letters, digits, separators, a space and a lone 0xD0 byte, so invalid UTF-8
  // is tried too.
  const std::string alphabet = "aZ09_-. \xD0";
  // A fixed seed makes every run try the same 20,000 identifiers, each 0 to 7 characters long.
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) {
    std::string id;
    for (size_t n = random() % 8; n > 0; --n) id += alphabet[random() % alphabet.size()];
    // SplitID trims before matching, so the regular expression sees the trimmed text.
    std::string trimmed(TrimSpace(id));
    std::smatch match;
    bool matches = std::regex_match(trimmed, match, pattern);
    auto got = SplitID(id);
    ASSERT_EQ(got.has_value(), matches) << "'" << id << "'";
    if (matches) {
      // The type must come out as the lower-cased first group.
      ASSERT_EQ(*got, AsciiLower(match[1].str())) << id;
    }
  }
}

}  // namespace
}  // namespace qzv::devices
