/*
 * Tests how the settings file and backups are decoded and encoded. decodeFile turns text into a
 * Config plus the sealed password, without normalising, and encodeFile writes the canonical form
 * back; round trips must reproduce the bytes exactly. Optional sections (web, schedule,
 * integration, device types) are written only while they hold something other than their defaults.
 * decodeBackup and encodeBackup leave out what belongs to the box, and the error texts name the
 * offending field by its JSON path.
 */
#include "config/file_format.h"
#include "config/integration.h"

#include <gtest/gtest.h>

namespace qzv::config {
namespace {

const char* const kFullFile = R"({
  "webAddr": ":9000",
  "mqtt": {
    "host": "broker.local",
    "port": 8883,
    "login": "ctl",
    "clientId": "qzv-1",
    "tls": true,
    "keepAlive": 45,
    "version": "3.1.1"
  },
  "mqttPasswordEnc": "c2VhbGVk",
  "masters": [
    {
      "id": "ms-1767000000000",
      "name": "Свет \u003c1-й этаж\u003e \u0026 холл",
      "enabled": true,
      "mode": "restore",
      "edge": "falling",
      "debounceMs": 300,
      "stepMs": 0,
      "triggers": [
        "discrete_1"
      ],
      "loads": [
        "relay_2",
        "dimmer_1"
      ],
      "snapshot": []
    }
  ],
  "deviceTypes": {
    "Sensor": {
      "property": "Level",
      "controllable": false
    },
    "lamp": {
      "property": "State",
      "controllable": true
    }
  }
})";

TEST(FileFormat, RoundTripsByteForByte) {
  // The decoded name has its escapes resolved, and the sealed password comes back separately from
  // the Config.
  auto decoded = decodeFile(kFullFile);
  ASSERT_TRUE(decoded) << decoded.error().text;
  EXPECT_EQ(decoded->sealedPassword, "c2VhbGVk");
  const Config& c = decoded->cfg;
  EXPECT_EQ(c.MQTT.Host, "broker.local");
  EXPECT_EQ(c.Masters.at(0).Name, "Свет <1-й этаж> & холл");
  EXPECT_EQ(c.Masters.at(0).Loads, (std::vector<std::string>{"relay_2", "dimmer_1"}));
  EXPECT_EQ(c.DeviceTypes.at("Sensor").Property, "Level");
  // Re-encoding with the same sealed password must give kFullFile byte for byte.
  EXPECT_EQ(encodeFile(c, decoded->sealedPassword), kFullFile);
}

// A backup is the settings file less what belongs to the box: its sealed
// password and its web access section, whichever way round it travels.
TEST(FileFormat, BackupLeavesOutTheSealedPasswordAndTheAccessSection) {
  std::string withWeb = kFullFile;
  // A web section is inserted before the mqtt key, and the expected backup is kFullFile with the
  // whole mqttPasswordEnc line cut out by its exact length.
  withWeb.insert(withWeb.find("  \"mqtt\""), R"(  "web": {"passwordHash": "$argon2id$x", "tlsKey": "/k"},)" "\n");
  std::string expected = kFullFile;
  expected.erase(expected.find("  \"mqttPasswordEnc\""), std::string("  \"mqttPasswordEnc\": \"c2VhbGVk\",\n").size());

  auto decoded = decodeFile(withWeb);
  ASSERT_TRUE(decoded) << decoded.error().text;
  ASSERT_FALSE(decoded->cfg.Web.PasswordHash.empty());
  // A plain password is set so the test shows encodeBackup writes neither it nor the web section.
  decoded->cfg.MQTT.Password = "секрет";
  EXPECT_EQ(encodeBackup(decoded->cfg), expected);

  auto backup = decodeBackup(withWeb);
  ASSERT_TRUE(backup) << backup.error().text;
  // Decoding a backup discards the web section and any password, leaving both at their defaults.
  EXPECT_EQ(backup->Web, Web{});
  EXPECT_EQ(backup->MQTT.Password, "");
  EXPECT_EQ(encodeFile(*backup, ""), expected);
  // Unlike decodeFile, decodeBackup normalises: the host is trimmed and port 0 becomes 1883.
  auto unnormalised = decodeBackup(R"({"mqtt":{"host":" h ","port":0}})");
  ASSERT_TRUE(unnormalised);
  EXPECT_EQ(unnormalised->MQTT.Host, "h");
  EXPECT_EQ(unnormalised->MQTT.Port, 1883);
  EXPECT_EQ(decodeBackup(R"({"masters":5})").error().text, "поле «masters»: ожидается массив");
}

TEST(FileFormat, DefaultFileLeavesOutPasswordAndDeviceTypes) {
  Config c;
  c.MQTT.Password = "never written";
  c.Normalize();
  // With an empty sealed password the mqttPasswordEnc key is left out, empty device types are not
  // written, and the plain password is never written.
  EXPECT_EQ(encodeFile(c, ""), R"({
  "webAddr": ":8477",
  "mqtt": {
    "host": "",
    "port": 1883,
    "login": "",
    "clientId": "",
    "tls": false,
    "keepAlive": 30,
    "version": "5.0"
  },
  "masters": []
})");
}

// The web section is there only while a setting in it differs from its
// default, so that files without it stay byte for byte as they were.
TEST(FileFormat, WebSectionIsWrittenOnlyWhenSet) {
  auto decoded = decodeFile(R"({"webAddr":":1","web":{"maxConnectionsPerClient":128}})");
  ASSERT_TRUE(decoded) << decoded.error().text;
  Config c = decoded->cfg;
  c.Normalize();
  EXPECT_EQ(c.Web.MaxConnectionsPerClient, 128);
  // Set to 128, the web section appears right after webAddr with just that key.
  EXPECT_NE(encodeFile(c, "").find("\"webAddr\": \":1\",\n  \"web\": {\n    \"maxConnectionsPerClient\": 128\n  },"),
            std::string::npos)
      << encodeFile(c, "");

  // Zero and negative values both normalise to 0, and then the web key is absent from the output.
  for (int unset : {0, -5}) {
    c.Web.MaxConnectionsPerClient = unset;
    c.Normalize();
    EXPECT_EQ(c.Web.MaxConnectionsPerClient, 0);
    EXPECT_EQ(encodeFile(c, "").find("\"web\""), std::string::npos) << unset;
  }
}

TEST(FileFormat, AccessSettingsRoundTripInCanonicalForm) {
  auto decoded = decodeFile(R"({"webAddr":":1","web":{"hosts":[" Panel.Example. ","panel.example","","lights"],
                                "passwordHash":"$argon2id$v=19$m=1,t=1,p=1$c2FsdA$aGFzaA","tlsCert":"/c.pem",
                                "tlsKey":"/k.pem"}})");
  ASSERT_TRUE(decoded) << decoded.error().text;
  Config c = decoded->cfg;
  c.Normalize();
  // Hosts are trimmed and lowercased, and a trailing dot is dropped; empty names and duplicates
  // are removed, and the first-seen order is kept.
  EXPECT_EQ(c.Web.Hosts, (std::vector<std::string>{"panel.example", "lights"}));
  EXPECT_NE(encodeFile(c, "").find(R"(  "web": {
    "hosts": [
      "panel.example",
      "lights"
    ],
    "passwordHash": "$argon2id$v=19$m=1,t=1,p=1$c2FsdA$aGFzaA",
    "tlsCert": "/c.pem",
    "tlsKey": "/k.pem"
  },
  "mqtt")"),
            std::string::npos)
      << encodeFile(c, "");
  // Decoding the written form again gives an equal Web section.
  auto again = decodeFile(encodeFile(c, ""));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->cfg.Web, c.Web);
}

TEST(FileFormat, ReadsKeysWithoutRegardToCaseAndIgnoresTheRest) {
  // Keys match whatever their case, unknown keys are ignored, a plain "password" in mqtt is not
  // read, and a null masters gives an empty list.
  auto decoded = decodeFile(R"({"WEBADDR":":1","Mqtt":{"HOST":"h","Port":2,"password":"clear","extra":1},
                               "unknown":[1,2],"masters":null})");
  ASSERT_TRUE(decoded) << decoded.error().text;
  EXPECT_EQ(decoded->cfg.WebAddr, ":1");
  EXPECT_EQ(decoded->cfg.MQTT.Host, "h");
  EXPECT_EQ(decoded->cfg.MQTT.Port, 2);
  EXPECT_EQ(decoded->cfg.MQTT.Password, "");
  EXPECT_TRUE(decoded->cfg.Masters.empty());
}

TEST(FileFormat, RefusesDamagedFiles) {
  struct Case {
    const char* text;
    const char* error;  // start of the error text
  } cases[] = {
      {"", "некорректный JSON: "},
      {"not json", "некорректный JSON: "},
      {"{} x", "некорректный JSON: "},
      {"[]", "ожидается JSON-объект"},
      {"null", "ожидается JSON-объект"},
      {R"({"webAddr":5})", "поле «webAddr»: ожидается строка"},
      {R"({"mqtt":[]})", "поле «mqtt»: ожидается объект"},
      {R"({"mqtt":{"port":"1883"}})", "поле «mqtt.port»: ожидается целое число"},
      {R"({"mqtt":{"port":1883.5}})", "поле «mqtt.port»: ожидается целое число"},
      {R"({"mqtt":{"port":1.0}})", "поле «mqtt.port»: ожидается целое число"},
      {R"({"mqtt":{"keepAlive":2147483648}})", "поле «mqtt.keepAlive»: ожидается целое число"},
      {R"({"mqtt":{"keepAlive":-2147483649}})", "поле «mqtt.keepAlive»: ожидается целое число"},
      {R"({"mqtt":{"tls":"true"}})", "поле «mqtt.tls»: ожидается true или false"},
      {R"({"masters":{}})", "поле «masters»: ожидается массив"},
      {R"({"masters":[5]})", "поле «masters[0]»: ожидается объект"},
      {R"({"masters":[{},{"loads":[1]}]})", "поле «masters[1].loads»: ожидается массив строк"},
      {R"({"masters":[{"debounceMs":1e3}]})", "поле «masters[0].debounceMs»: ожидается целое число"},
      {R"({"deviceTypes":{"x":{"controllable":"yes"}}})", "поле «deviceTypes.x.controllable»: ожидается true или false"},
      {R"({"deviceTypes":[]})", "поле «deviceTypes»: ожидается объект"},
      {R"({"web":[]})", "поле «web»: ожидается объект"},
      {R"({"web":{"maxConnectionsPerClient":"64"}})", "поле «web.maxConnectionsPerClient»: ожидается целое число"},
  };
  // Each damaged text must fail, with an error that starts as the row gives; integers must be
  // whole JSON numbers within 32 bits, so "1883", 1.0 and 1e3 are refused, and array items are
  // named by their index.
  for (const auto& c : cases) {
    auto decoded = decodeFile(c.text);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_TRUE(decoded.error().text.starts_with(c.error)) << c.text << " → " << decoded.error().text;
  }
}

TEST(FileFormat, AcceptsTheLimitsOf32Bits) {
  auto decoded = decodeFile(R"({"mqtt":{"port":-2147483648,"keepAlive":2147483647}})");
  ASSERT_TRUE(decoded) << decoded.error().text;
  // decodeFile keeps out-of-range values as read; only Normalize would replace this port.
  EXPECT_EQ(decoded->cfg.MQTT.Port, -2147483648);
  EXPECT_EQ(decoded->cfg.MQTT.KeepAlive, 2147483647);
}

// Modes and edges are read exactly; anything else, including another
// spelling, falls back to the default, as an older release wrote it.
TEST(FileFormat, ReadsModesAndEdgesFallingBackToTheDefaults) {
  struct Case {
    const char* json;
    Mode mode;
    Edge edge;
  } cases[] = {
      {R"({"mode":"restore","edge":"falling"})", Mode::Restore, Edge::Falling},
      {R"({"mode":"on","edge":"rising"})", Mode::On, Edge::Rising},
      {R"({"mode":"off"})", Mode::Off, Edge::Rising},
      {R"({"mode":"Toggle","edge":"Falling"})", Mode::Toggle, Edge::Rising},
      {R"({"mode":"ON","edge":""})", Mode::Toggle, Edge::Rising},
      {R"({"mode":null})", Mode::Toggle, Edge::Rising},
  };
  for (const auto& c : cases) {
    // Only the exact lowercase names are taken; "Toggle", "ON", an empty string and null fall back
    // to Toggle and Rising, and the name written back is always ModeName of the mode read.
    auto master = masterFromJson(Json::parse(c.json), "masters[0].");
    ASSERT_TRUE(master) << c.json;
    EXPECT_EQ(master->Mode, c.mode) << c.json;
    EXPECT_EQ(master->Edge, c.edge) << c.json;
    EXPECT_EQ(masterToJson(*master)["mode"], ModeName(c.mode)) << c.json;
  }
  // A mode that is present but not a string, such as 1, is an error rather than a fallback.
  EXPECT_FALSE(masterFromJson(Json::parse(R"({"mode":1})"), "masters[0]."));
}

}  // namespace
}  // namespace qzv::config

namespace qzv::config {
namespace {

TEST(FileFormat, SchedulesAreWrittenOnlyWhenSetAndReadStrictly) {
  // Null days count as no days, and a missing action as an empty one.
  const std::string scheduled = R"({"masters":[{"id":"a","schedule":[
    {"at":"23:00","days":[1,2,3,4,5],"action":"off"},{"at":"00:00","action":""},{"at":"07:30","days":null}]}]})";
  auto decoded = decodeFile(scheduled);
  ASSERT_TRUE(decoded) << decoded.error().text;
  const auto& schedule = decoded->cfg.Masters.at(0).Schedule;
  ASSERT_EQ(schedule.size(), 3u);
  // The time is stored as minutes after midnight: 23:00 is 23*60 = 1380.
  EXPECT_EQ(schedule[0], (ScheduleEntry{.Minute = 23 * 60, .Days = {1, 2, 3, 4, 5}, .Action = "off"}));
  EXPECT_EQ(schedule[2], (ScheduleEntry{.Minute = 7 * 60 + 30, .Days = {}, .Action = ""}));
  std::string written = encodeFile(decoded->cfg, "");
  // Minute 0 is still written as "00:00" instead of being dropped.
  EXPECT_NE(written.find(R"("at": "00:00")"), std::string::npos) << written;
  // Encoding what was decoded from the output must give the same text, so the format is stable.
  EXPECT_EQ(encodeFile(decodeFile(written)->cfg, ""), written);
  // Without a schedule the master is written as before, without the key.
  EXPECT_EQ(encodeFile(decodeFile(R"({"masters":[{"id":"a","schedule":[]}]})")->cfg, "").find("schedule"),
            std::string::npos);

  struct Case {
    const char* schedule;
    const char* error;
  } cases[] = {
      {R"({})", "поле «masters[0].schedule»: ожидается массив"},
      {R"([{"at":"23:00"},5])", "поле «masters[0].schedule[1]»: ожидается объект"},
      {R"([{"at":"24:00"}])", "поле «masters[0].schedule[0].at»: ожидается время ЧЧ:ММ от 00:00 до 23:59"},
      {R"([{"at":"7:30"}])", "поле «masters[0].schedule[0].at»: ожидается время ЧЧ:ММ"},
      {R"([{"at":"12:60"}])", "поле «masters[0].schedule[0].at»: ожидается время ЧЧ:ММ"},
      {R"([{}])", "поле «masters[0].schedule[0].at»: ожидается время ЧЧ:ММ"},
      {R"([{"at":1200}])", "поле «masters[0].schedule[0].at»: ожидается строка"},
      {R"([{"at":"12:00","days":[0]}])", "поле «masters[0].schedule[0].days»: ожидается массив дней недели"},
      {R"([{"at":"12:00","days":[8]}])", "поле «masters[0].schedule[0].days»: ожидается массив дней недели"},
      {R"([{"at":"12:00","days":["1"]}])", "поле «masters[0].schedule[0].days»: ожидается массив дней недели"},
      {R"([{"at":"12:00","days":3}])", "поле «masters[0].schedule[0].days»: ожидается массив дней недели"},
      {R"([{"at":"12:00","action":"toggle"}])", "поле «masters[0].schedule[0].action»: ожидается «on», «off»"},
  };
  for (const auto& c : cases) {
    // Each row is put in as masters[0].schedule, so errors name that path; "24:00" gets the range
    // message, "7:30" fails for lacking two hour digits, and days must be whole numbers from 1 to
    // 7.
    auto bad = decodeFile(std::string(R"({"masters":[{"schedule":)") + c.schedule + "}]}");
    ASSERT_FALSE(bad) << c.schedule;
    EXPECT_TRUE(bad.error().text.starts_with(c.error)) << c.schedule << " → " << bad.error().text;
  }
}

TEST(FileFormat, IntegrationIsWrittenOnlyWhenUsedAndItsTopicsChecked) {
  const std::string text = R"({"mqtt":{"login":"ctl"},"mqttPasswordEnc":"x","integration":)"
                           R"({"enabled":true,"topicRoot":" house/ms ","discoveryPrefix":"homeassistant"}})";
  auto decoded = decodeFile(text);
  ASSERT_TRUE(decoded) << decoded.error().text;
  Config c = decoded->cfg;
  c.Normalize();
  // Normalize trims the topic root, and the integration section keeps the other fields as given.
  EXPECT_EQ(c.Integration, (Integration{.Enabled = true, .TopicRoot = "house/ms", .DiscoveryPrefix = "homeassistant"}));
  std::string written = encodeFile(c, "x");
  // The integration section is written right after mqttPasswordEnc.
  EXPECT_NE(written.find("\"mqttPasswordEnc\": \"x\",\n  \"integration\": {\n    \"enabled\": true,"),
            std::string::npos)
      << written;
  EXPECT_EQ(encodeFile(decodeFile(written)->cfg, "x"), written);
  // A disabled integration with no other settings is not written at all.
  EXPECT_EQ(encodeFile(decodeFile(R"({"integration":{"enabled":false}})")->cfg, "").find("integration"),
            std::string::npos);

  c.Integration.TopicRoot = "";
  // An empty topic root is derived from the login as "<login>/masterswitch", or "masterswitch"
  // when there is no login.
  EXPECT_EQ(TopicRoot(c), "ctl/masterswitch");
  c.MQTT.Login = "";
  EXPECT_EQ(TopicRoot(c), "masterswitch");

  struct Case {
    const char* root;
    const char* error;  // empty: accepted
  } cases[] = {
      {"", ""},
      {"ctl/masterswitch", ""},
      {"дом/мастер", ""},
      {"a/+/b", "недопустимы символы «+» и «#»"},
      {"a/#", "недопустимы символы «+» и «#»"},
      {"$SYS/x", "не может начинаться с «$»"},
      {"/a", "пустой уровень — «/» в начале, в конце или два подряд"},
      {"a/", "пустой уровень — «/» в начале, в конце или два подряд"},
      {"a//b", "пустой уровень — «/» в начале, в конце или два подряд"},
      {"a\tb", "недопустимы управляющие символы"},
  };
  for (const auto& c : cases) {
    auto checked = CheckTopicRoot(c.root);
    // An empty expected text means the root is accepted, and the empty root is accepted as well.
    EXPECT_EQ(checked ? "" : checked.error().text, c.error) << c.root;
  }
  // A root one character longer than kMaxTopicRoot is refused.
  EXPECT_FALSE(CheckTopicRoot(std::string(kMaxTopicRoot + 1, 'a')));
  // The discovery prefix is checked after trimming, so " ha/ " becomes "ha/" and fails on its
  // empty last level.
  auto refused = decodeFile(R"({"integration":{"enabled":true,"discoveryPrefix":" ha/ "}})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            "поле «integration.discoveryPrefix»: пустой уровень — «/» в начале, в конце или два подряд");
}

}  // namespace
}  // namespace qzv::config
