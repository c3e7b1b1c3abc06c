/*
 * Tests Config::Normalize and Config::Clone. Normalize fills defaults into an empty record, clamps
 * broker port, keep-alive and protocol version, trims only some text fields and repairs masters
 * while keeping duplicates; Clone must give a copy whose containers are independent of the source.
 */
#include "config/config.h"

#include <gtest/gtest.h>

namespace qzv::config {
namespace {

TEST(Normalize, FillsDefaultsIntoAnEmptyRecord) {
  Config c;
  // An empty record gets web address ":8477", port 1883, keep-alive 30 and version "5.0"; the
  // masters and device types stay empty.
  c.Normalize();
  EXPECT_EQ(c.WebAddr, ":8477");
  EXPECT_EQ(c.MQTT.Port, 1883);
  EXPECT_EQ(c.MQTT.KeepAlive, 30);
  EXPECT_EQ(c.MQTT.Version, "5.0");
  EXPECT_TRUE(c.Masters.empty());
  EXPECT_TRUE(c.DeviceTypes.empty());
}

TEST(Normalize, BrokerFields) {
  struct Case {
    // Per the table, a port outside 1..65535 falls back to 1883, a keep-alive of zero or less to
    // 30, and after trimming only "3", "3.1" and "3.1.1" mean "3.1.1"; anything else, "311" and
    // "3.1.0" included, becomes "5.0".
    int32_t port, wantPort, keepAlive, wantKeepAlive;
    std::string version, wantVersion;
  } cases[] = {
      {65535, 65535, 1, 1, " 3.1 ", "3.1.1"},   {65536, 1883, 0, 30, "3", "3.1.1"},
      {0, 1883, -5, 30, "5", "5.0"},            {-1, 1883, 100000, 100000, "", "5.0"},
      {1, 1, 30, 30, "311", "5.0"},             {1883, 1883, 30, 30, "3.1.0", "5.0"},
      {1883, 1883, 30, 30, "3.1.1", "3.1.1"},
  };
  for (const auto& c : cases) {
    Config cfg;
    cfg.MQTT.Port = c.port;
    cfg.MQTT.KeepAlive = c.keepAlive;
    cfg.MQTT.Version = c.version;
    cfg.Normalize();
    EXPECT_EQ(cfg.MQTT.Port, c.wantPort) << c.port;
    EXPECT_EQ(cfg.MQTT.KeepAlive, c.wantKeepAlive) << c.keepAlive;
    EXPECT_EQ(cfg.MQTT.Version, c.wantVersion) << c.version;
  }
}

TEST(Normalize, TrimsHostAndLoginButNotTheWebAddress) {
  Config c;
  c.WebAddr = " :9000";
  c.MQTT.Host = " \tbroker.local\u00A0";
  c.MQTT.Login = " ctl ";
  c.MQTT.Password = " secret ";
  c.MQTT.ClientID = " id ";
  c.Normalize();
  // The web address is not trimmed, but a whitespace-only one counts as unset and gets the
  // default; password and client id keep their spaces.
  EXPECT_EQ(c.WebAddr, " :9000");
  EXPECT_EQ(c.MQTT.Host, "broker.local");
  EXPECT_EQ(c.MQTT.Login, "ctl");
  EXPECT_EQ(c.MQTT.Password, " secret ");
  EXPECT_EQ(c.MQTT.ClientID, " id ");

  Config blank;
  blank.WebAddr = "   ";
  blank.Normalize();
  EXPECT_EQ(blank.WebAddr, ":8477");
}

Master master(std::string id, std::string name, Mode mode, Edge edge, int32_t debounceMs, int32_t stepMs) {
  Master m;
  m.ID = std::move(id);
  m.Name = std::move(name);
  m.Mode = mode;
  m.Edge = edge;
  m.DebounceMs = debounceMs;
  m.StepMs = stepMs;
  return m;
}

TEST(Normalize, Masters) {
  Config c;
  c.Masters = {
      master("a", "   ", Mode::Toggle, Edge::Rising, 0, -1),
      master("a", " Свет ", Mode::Restore, Edge::Falling, 1, 0),
      master("b", "x", Mode::Off, Edge::Rising, -3, 250),
  };
  c.Normalize();
  // Both masters with id "a" remain, so Normalize does not remove duplicate identifiers.
  ASSERT_EQ(c.Masters.size(), 2u + 1u);  // same identifiers both survive
  // A whitespace-only name is replaced by the default name, while " Свет " is kept with its
  // spaces; a debounce of zero or less becomes 300, a debounce of 1 is kept, and a negative step
  // becomes 0.
  EXPECT_EQ(c.Masters[0].Name, "Мастер-выключатель");
  EXPECT_EQ(c.Masters[0].DebounceMs, 300);
  EXPECT_EQ(c.Masters[0].StepMs, 0);
  EXPECT_EQ(c.Masters[1].Name, " Свет ");
  EXPECT_EQ(c.Masters[1].Mode, Mode::Restore);
  EXPECT_EQ(c.Masters[1].Edge, Edge::Falling);
  EXPECT_EQ(c.Masters[1].DebounceMs, 1);
  EXPECT_EQ(c.Masters[2].Mode, Mode::Off);
  EXPECT_EQ(c.Masters[2].DebounceMs, 300);
  EXPECT_EQ(c.Masters[2].StepMs, 250);
}

TEST(Clone, IsDeep) {
  Config src;
  src.Masters = {master("m", "", Mode::Toggle, Edge::Rising, 0, 0)};
  src.Masters[0].Loads = {"relay_1"};
  Config copy = src.Clone();
  // Growing the copy's loads, device types and password must leave the source untouched.
  copy.Masters[0].Loads.push_back("relay_2");
  copy.DeviceTypes["sensor"] = {"Level", true};
  copy.MQTT.Password = "x";
  EXPECT_EQ(src.Masters[0].Loads.size(), 1u);
  EXPECT_TRUE(src.DeviceTypes.empty());
  EXPECT_TRUE(src.MQTT.Password.empty());
}

}  // namespace
}  // namespace qzv::config
