// Backup and restore of the settings through the API of the real binary:
// a file exported by one service and imported into another, and files the
// service must refuse.
#include <signal.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "live_service.h"

namespace qzv {
namespace {

using namespace std::chrono_literals;
using testing::EventStream;
using testing::LiveService;
using testing::ReadFile;
using testing::Reply;

const std::string kRestoredLog = "Настройки загружены из резервной копии";

std::string localDate() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
  return date;
}

int modeOf(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

std::filesystem::path backupOf(const LiveService& live) { return live.settingsFile().string() + ".bak"; }

// Broker settings for the service's own broker, with a password and every
// field away from its default, so that a restore shows whether it took them.
std::string brokerSettings(const LiveService& live, const std::string& password, const std::string& clientID) {
  return Json{{"host", "127.0.0.1"},   {"port", live.brokerPort()}, {"login", LiveService::kLogin},
              {"password", password}, {"clientId", clientID},      {"tls", false},
              {"keepAlive", 45},      {"version", "3.1.1"}}
      .dump();
}

TEST(Backup, ExportRestoresMastersAndBrokerOnASecondService) {
  LiveService source;
  ASSERT_EQ(source.Post("/api/mqtt", brokerSettings(source, "пароль-а", "box-a")).status, 200);
  ASSERT_TRUE(source.WaitReady(20s));
  ASSERT_EQ(source.Post("/api/web", R"({"hosts":["panel.example"]})").status, 200);
  for (const char* master : {
           R"({"name":"Весь свет <холл> & кухня","enabled":true,"mode":"restore","edge":"falling","debounceMs":120,
               "stepMs":40,"triggers":["discrete_1"],"loads":["relay_1","dimmer_1"],
               "schedule":[{"at":"23:00","days":[1,2,3,4,5],"action":"off"}]})",
           R"({"name":"Склад","mode":"off","triggers":["discrete_9"],"loads":["relay_99","relay_2"]})"}) {
    ASSERT_EQ(source.Post("/api/masters", master).status, 200) << master;
  }

  Reply exported = source.Get("/api/settings/export");
  ASSERT_EQ(exported.status, 200) << exported.body;
  EXPECT_EQ(exported.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(exported.Header("Content-Disposition"),
            "attachment; filename=\"qzv-masterswitch-" + localDate() + ".json\"");
  // The settings file as it is, less the sealed password and the access section.
  auto file = ParseJson(ReadFile(source.settingsFile()));
  ASSERT_TRUE(file && file->contains("mqttPasswordEnc") && file->contains("web")) << ReadFile(source.settingsFile());
  file->erase("mqttPasswordEnc");
  file->erase("web");
  EXPECT_EQ(exported.body, EscapeHtmlChars(DumpJson(*file, 2)));
  EXPECT_NE(exported.body.find("\"schedule\""), std::string::npos);
  // The source box is gone, as when its replacement takes over its client identifier.
  source.service().Signal(SIGTERM);
  ASSERT_TRUE(source.service().Wait(10s));

  LiveService target;
  ASSERT_EQ(target.Post("/api/mqtt", brokerSettings(target, "пароль-б", "box-b")).status, 200);
  ASSERT_TRUE(target.WaitReady(20s));
  std::string targetFile = ReadFile(target.settingsFile());
  EventStream events(target.port());
  ASSERT_EQ(events.WaitOpen(5s), 200);

  Reply imported = target.Post("/api/settings/import", exported.body);
  ASSERT_EQ(imported.status, 200) << imported.body;
  EXPECT_EQ(imported.Body()["masters"].size(), 2u);
  EXPECT_EQ(imported.Body()["mqtt"]["port"], source.brokerPort());
  auto masters = events.WaitFrame([](const Json& e) { return e["type"] == "masters" && e["data"].size() == 2; }, 5s);
  ASSERT_TRUE(masters);
  EXPECT_EQ(masters->at("data").at(1).at("missing"), Json({"relay_99", "discrete_9"}));

  // The target keeps its own web address, and its own password, since host
  // and login stay the same; it now follows the source's broker and building.
  Reply again = target.Get("/api/settings/export");
  Json expected = *ParseJson(exported.body);
  expected["webAddr"] = "127.0.0.1:" + std::to_string(target.port());
  EXPECT_EQ(again.body, EscapeHtmlChars(DumpJson(expected, 2)));
  EXPECT_TRUE(events.WaitFrame(
      [&](const Json& e) {
        return e["type"] == "status" && e["data"]["broker"] == "127.0.0.1:" + std::to_string(source.brokerPort());
      },
      10s));
  ASSERT_TRUE(target.WaitReady(20s));
  Json state = target.Get("/api/state").Body();
  EXPECT_EQ(state["mqtt"]["hasPassword"], true);
  bool logged = false;
  for (const auto& line : state["logs"]) {
    logged |= line["text"] == kRestoredLog + " (мастер-выключателей: 2)" && line["level"] == "ok";
  }
  EXPECT_TRUE(logged) << state["logs"];
  EXPECT_NE(ReadFile(target.settingsFile()).find("\"mqttPasswordEnc\""), std::string::npos);

  EXPECT_EQ(ReadFile(backupOf(target)), targetFile);
  EXPECT_EQ(modeOf(backupOf(target)), 0600);

  ASSERT_EQ(target.Post("/api/settings/import?takeWebAddr=1", exported.body).status, 200);
  EXPECT_EQ(target.Get("/api/settings/export").body, exported.body);
}

TEST(Backup, RefusedImportChangesNothing) {
  LiveService live;
  std::string settings = ReadFile(live.settingsFile());
  struct Case {
    std::string body;
    std::string error;  // the error text, or its beginning when it ends in ": "
  } cases[] = {
      {R"({"masters":[)", "некорректный JSON: "},
      {"", "некорректный JSON: "},
      {"[]", "ожидается JSON-объект"},
      {R"({"masters":5})", "поле «masters»: ожидается массив"},
      {R"({"masters":[{"name":"Свет"},"ms-1"]})", "поле «masters[1]»: ожидается объект"},
      {R"({"masters":[{"loads":"relay_1"}]})", "поле «masters[0].loads»: ожидается массив строк"},
      {R"({"mqtt":{"port":"1883"}})", "поле «mqtt.port»: ожидается целое число от -2147483648 до 2147483647"},
  };
  for (const auto& c : cases) {
    Reply reply = live.Post("/api/settings/import", c.body);
    EXPECT_EQ(reply.status, 400) << c.body;
    std::string error = reply.Body().value("error", "");
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(error.starts_with(c.error) && error.size() > c.error.size()) << error;
    } else {
      EXPECT_EQ(error, c.error) << c.body;
    }
  }
  ASSERT_FALSE(std::filesystem::exists(backupOf(live))) << "a refused import wrote a backup";
  // A backup that cannot be written: a folder in its place.
  std::filesystem::create_directories(backupOf(live) / "x");
  Reply failed = live.Post("/api/settings/import", R"({"masters":[{"name":"Свет","loads":["relay_1"]}]})");
  EXPECT_EQ(failed.status, 500);
  EXPECT_TRUE(failed.Body().value("error", "").starts_with("не удалось переименовать ")) << failed.body;
  std::filesystem::remove_all(backupOf(live));

  EXPECT_EQ(ReadFile(live.settingsFile()), settings);
  EXPECT_EQ(live.Get("/api/masters").body, "[]\n");
  EXPECT_EQ(live.Get("/api/state").body.find(kRestoredLog), std::string::npos);
}

}  // namespace
}  // namespace qzv
