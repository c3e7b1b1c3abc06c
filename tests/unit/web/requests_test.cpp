/*
 * Tests the JSON request decoders. Keys match whatever their case, unknown keys and any text after
 * the value are ignored, and a JSON null counts as absent. Each wrong type gives a Russian error
 * that names the field.
 */
#include "web/requests.h"

#include <gtest/gtest.h>

namespace qzv::web {
namespace {

TEST(DecodeMQTT, ReadsAllEightKeysWhateverTheirCase) {
  // The keys "HOST", "clientid" and "keepAlive" fill Host, ClientID and KeepAlive. The "extra"
  // array and the trailing word are skipped, and Host keeps its surrounding spaces untrimmed.
  auto mqtt = decodeMQTT(R"({"HOST":" broker ","port":1883,"login":"demo","password":"p","clientid":"c",
                             "tls":true,"keepAlive":30,"version":"3.1.1","extra":[1,{"x":2}]} trailing)");
  ASSERT_TRUE(mqtt) << mqtt.error().text;
  EXPECT_EQ(mqtt->Host, " broker ");
  EXPECT_EQ(mqtt->Port, 1883);
  EXPECT_EQ(mqtt->Login, "demo");
  EXPECT_EQ(mqtt->Password, "p");
  EXPECT_EQ(mqtt->ClientID, "c");
  EXPECT_TRUE(mqtt->TLS);
  EXPECT_EQ(mqtt->KeepAlive, 30);
  EXPECT_EQ(mqtt->Version, "3.1.1");
}

TEST(DecodeRequests, RefuseWhatIsNotAnObjectOfTheRightTypes) {
  // The expected errors are prefixes, checked with starts_with, so the truncated-object case
  // accepts whatever parser message follows the prefix.
  struct Case {
    std::string body;
    std::string error;  // empty: decodes
  } cases[] = {
      {"", "некорректный JSON: parse error at line 1, column 1: syntax error while parsing value - unexpected end "
           "of input; expected '[', '{', or a literal"},
      {"{\"host\":", "некорректный JSON: "},
      {"[1,2]", "некорректный JSON: ожидается объект"},
      {"\"x\"", "некорректный JSON: ожидается объект"},
      {"null", ""},
      {R"({"host":null,"port":null})", ""},
      {R"({"port":"1883"})", "поле «port»: ожидается целое число от -2147483648 до 2147483647"},
      {R"({"port":1883.5})", "поле «port»: ожидается целое число от -2147483648 до 2147483647"},
      {R"({"port":2147483648})", "поле «port»: ожидается целое число от -2147483648 до 2147483647"},
      {R"({"port":99999999999999999999999})", "поле «port»: ожидается целое число от -2147483648 до 2147483647"},
      {R"({"tls":"true"})", "поле «tls»: ожидается true или false"},
      {std::string(10001, '[') + std::string(10001, ']'), "некорректный JSON: вложенность глубже 10000 уровней"},
  };
  // A body of just null decodes successfully. A string, a fraction, and values just past or far
  // past the int32 range all give the same range message. 10001 nested brackets exceed the
  // 10000-level limit.
  for (const auto& c : cases) {
    auto mqtt = decodeMQTT(c.body);
    if (c.error.empty()) {
      EXPECT_TRUE(mqtt) << c.body << ": " << mqtt.error().text;
    } else {
      ASSERT_FALSE(mqtt) << c.body;
      EXPECT_TRUE(mqtt.error().text.starts_with(c.error)) << c.body.substr(0, 40) << ": " << mqtt.error().text;
    }
  }
  // The other decoders follow the same type rules: 1 is not a boolean, 7 is not a string, and a
  // single string is not an array of strings.
  EXPECT_EQ(decodeDeviceSet(R"({"id":"relay_1","on":1})").error().text, "поле «on»: ожидается true или false");
  EXPECT_EQ(decodeID(R"({"id":7})").error().text, "поле «id»: ожидается строка");
  EXPECT_EQ(decodeMaster(R"({"name":"x","loads":"relay_1"})").error().text, "поле «loads»: ожидается массив строк");
}

TEST(DecodeMaster, AnAbsentOrNullSnapshotKeepsTheStoredOne) {
  struct Case {
    const char* body;
    std::optional<std::vector<std::string>> snapshot;
  } cases[] = {
      {R"({"name":"Свет","loads":["relay_1"]})", std::nullopt},
      {R"({"name":"Свет","loads":["relay_1"],"snapshot":null})", std::nullopt},
      {R"({"name":"Свет","loads":["relay_1"],"snapshot":[]})", std::vector<std::string>{}},
      {R"({"name":"Свет","loads":["relay_1"],"Snapshot":["relay_1"]})", std::vector<std::string>{"relay_1"}},
  };
  // An absent or null snapshot gives nullopt, which keeps the stored one. An empty array gives an
  // empty list that replaces it. "Snapshot" with a capital S still matches.
  for (const auto& c : cases) {
    auto request = decodeMaster(c.body);
    ASSERT_TRUE(request) << c.body << ": " << request.error().text;
    EXPECT_EQ(request->Snapshot, c.snapshot) << c.body;
    EXPECT_EQ(request->Master.Name, "Свет");
    EXPECT_EQ(request->Master.Loads, std::vector<std::string>{"relay_1"});
  }
}

}  // namespace
}  // namespace qzv::web
