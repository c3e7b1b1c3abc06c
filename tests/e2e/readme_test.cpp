// The curl examples of the README's API, schedule, backup and integration
// sections, run as a reader would run them, against the real service, broker
// and simulator; and its access list for the integration, in a real mosquitto.
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "live_service.h"
#include "support/mosquitto.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace qzv {
namespace {

using namespace std::chrono_literals;

// Every line that starts with "curl " inside the sh blocks of one section.
std::vector<std::string> curlExamples(const std::string& readme, const std::string& section) {
  // The newlines on both sides make this match only a whole heading line, so a section named "API"
  // does not also match a longer heading that merely starts with it.
  size_t start = readme.find("\n## " + section + "\n");
  // The section ends at the next level-two heading; when there is none, end is npos and the
  // section runs to the end of the file.
  size_t end = readme.find("\n## ", start + 1);
  std::vector<std::string> examples;
  bool inBlock = false;
  for (size_t at = start + 1, eol; at < end; at = eol + 1) {
    eol = readme.find('\n', at);
    std::string line = readme.substr(at, eol - at);
    // Every fence line resets the flag: "```sh" opens a block that is read, and any other fence (a
    // closing one, or one opening another language) ends reading, so curl lines in non-sh blocks
    // are ignored.
    if (line.starts_with("```")) inBlock = line == "```sh";
    if (inBlock && line.starts_with("curl ")) examples.push_back(line);
  }
  return examples;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  // Scanning resumes after the inserted text, so a replacement that itself contains `from` is not
  // replaced again and the loop cannot run forever.
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
}

TEST(Readme, ApiExamplesWorkAsWritten) {
  testing::LiveService live;
  auto examples = curlExamples(testing::ReadFile(std::filesystem::path(QZV_SOURCE_DIR) / "README.md"), "API");
  ASSERT_EQ(examples.size(), 9u);
  // The README writes this identifier where a real master's id belongs; the test substitutes the
  // id that an earlier example actually created.
  const std::string placeholderID = "ms-1767225600000";
  std::string masterID;
  // Taken by value, so the substitutions below do not change the extracted examples.
  for (std::string command : examples) {
    replaceAll(command, "localhost:8477", "127.0.0.1:" + std::to_string(live.port()));
    replaceAll(command, "\"port\":18830", "\"port\":" + std::to_string(live.brokerPort()));
    if (command.find(placeholderID) != std::string::npos) {
      // This only holds if the README lists the creating example before any that use its id.
      ASSERT_FALSE(masterID.empty()) << "no example created a master before: " << command;
      replaceAll(command, placeholderID, masterID);
    }
    // Readiness is awaited before every example, because an example that carries the broker port
    // may make the service reconnect.
    ASSERT_TRUE(live.WaitReady(20s));

    testing::Process curl({"bash", "-c", command});
    auto status = curl.Wait(30s);
    if (command.find("/api/events") != std::string::npos) {
      // Exit code 28 is curl's operation timeout: the event-stream example runs until its own time
      // limit, and it must have printed a status frame before then.
      EXPECT_EQ(status, 28) << command;
      EXPECT_NE(curl.Stdout().find("data: {\"type\":\"status\""), std::string::npos) << curl.Stdout();
      continue;
    }
    EXPECT_EQ(status, 0) << command << "\n" << curl.Stderr();
    auto answer = ParseJson(curl.Stdout());
    ASSERT_TRUE(answer) << command << "\n" << curl.Stdout();
    if (command.find("/api/masters -d") != std::string::npos) {
      for (const auto& m : *answer) {
        // The create example answers the whole list of masters, and its id is taken from the entry
        // with the README's name.
        if (m.value("name", "") == "Весь свет") masterID = m.value("id", "");
      }
    }
  }
  EXPECT_TRUE(live.simulator().WaitStdout("команда: relay_1 ← True", 5s));
  EXPECT_TRUE(live.simulator().WaitStdout("команда: relay_2 ← False", 5s));
  // An empty list proves that the examples end by deleting the master they created.
  EXPECT_EQ(live.Get("/api/masters").body, "[]\n");
}

// The export writes a file in the folder it runs in; the import brings back
// the master deleted in between.
TEST(Readme, BackupExamplesWorkAsWritten) {
  testing::LiveService live;
  testing::TempDir folder;
  auto examples =
      curlExamples(testing::ReadFile(std::filesystem::path(QZV_SOURCE_DIR) / "README.md"), "Backup and restore");
  ASSERT_EQ(examples.size(), 2u);
  // A master is created first so that the export has content and the import has something to bring
  // back.
  Json created = live.Post("/api/masters", R"({"name":"Весь свет","loads":["relay_1"]})").Body();
  ASSERT_EQ(created.size(), 1u) << created;
  auto run = [&](std::string command) {
    replaceAll(command, "localhost:8477", "127.0.0.1:" + std::to_string(live.port()));
    // The working directory is the temporary folder, so the export example writes its file there.
    testing::Process curl({"bash", "-c", command}, {.workDir = folder.path().string()});
    EXPECT_EQ(curl.Wait(30s), 0) << command << "\n" << curl.Stderr();
    return curl.Stdout();
  };

  run(examples[0]);
  // The written file must match a fresh export byte for byte.
  EXPECT_EQ(testing::ReadFile(folder / "qzv-backup.json"), live.Get("/api/settings/export").body);
  ASSERT_EQ(live.Post("/api/masters/delete", Json{{"id", created[0]["id"]}}.dump()).status, 200);
  auto state = ParseJson(run(examples[1]));
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["masters"], live.Get("/api/masters").Body());
  EXPECT_EQ((*state)["masters"][0]["name"], "Весь свет");
}

// Runs the one curl example of `section` against `live`; its output, or
// nullopt after a test failure.
std::optional<std::string> runTheExample(const testing::LiveService& live, const std::string& section) {
  auto examples = curlExamples(testing::ReadFile(std::filesystem::path(QZV_SOURCE_DIR) / "README.md"), section);
  // EXPECT, not ASSERT, because gtest's ASSERT macros work only in functions returning void; the
  // caller asserts on the nullopt instead.
  EXPECT_EQ(examples.size(), 1u) << section;
  if (examples.size() != 1) return std::nullopt;
  std::string command = examples[0];
  replaceAll(command, "localhost:8477", "127.0.0.1:" + std::to_string(live.port()));
  testing::Process curl({"bash", "-c", command});
  auto status = curl.Wait(30s);
  EXPECT_EQ(status, 0) << command << "\n" << curl.Stderr();
  if (status != 0) return std::nullopt;
  return curl.Stdout();
}

TEST(Readme, ScheduleExampleWorksAsWritten) {
  testing::LiveService live;
  auto out = runTheExample(live, "Schedules");
  ASSERT_TRUE(out);
  auto masters = ParseJson(*out);
  ASSERT_TRUE(masters) << *out;
  // The stored entry must equal the README's entry as written, the empty action included.
  EXPECT_EQ((*masters)[0]["schedule"], Json::parse(R"([{"at":"23:00","days":[1,2,3,4,5],"action":""}])"));
  EXPECT_TRUE((*masters)[0]["nextScheduled"].is_object()) << *out;
}

TEST(Readme, IntegrationExampleWorksAsWritten) {
  testing::LiveService live;
  auto out = runTheExample(live, "Integration");
  ASSERT_TRUE(out);
  // value_or turns unparsable output into a null Json, so the comparison fails instead of
  // throwing.
  EXPECT_EQ(ParseJson(*out).value_or(Json()),
            Json::parse(R"({"enabled":true,"topicRoot":"","discoveryPrefix":"homeassistant",)"
                        R"("defaultTopicRoot":"demo/masterswitch"})"));
}

// The first message `login` receives on `topic` within 5 s (only a retained
// one when `retainedOnly`), or "".
std::string receive(const testing::Mosquitto& broker, const std::string& login, const std::string& topic,
                    bool retainedOnly = false) {
  // -C 1 stops after one message and -W 5 gives up after 5 s, so empty output means nothing
  // arrived; every login uses the password "pw" configured for the broker.
  std::vector<std::string> argv = {"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(broker.port()), "-u",
                                   login, "-P", "pw", "-t", topic, "-C", "1", "-W", "5"};
  if (retainedOnly) argv.push_back("--retained-only");
  testing::Process sub(argv);
  // The exit status is ignored, because a timeout with nothing heard is a valid result here.
  sub.Wait(10s);
  return sub.Stdout();
}

void publish(const testing::Mosquitto& broker, const std::string& login, const std::string& topic,
             const std::string& payload, bool retain = false) {
  std::vector<std::string> argv = {"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker.port()), "-u",
                                   login, "-P", "pw", "-t", topic, "-m", payload, "-q", "1"};
  if (retain) argv.push_back("-r");
  testing::Process pub(argv);
  EXPECT_EQ(pub.Wait(10s), 0) << pub.Stderr();
}

TEST(Readme, IntegrationAccessListLetsOnlyTheNamedLoginsCommand) {
  std::string readme = testing::ReadFile(std::filesystem::path(QZV_SOURCE_DIR) / "README.md");
  size_t section = readme.find("\n## Integration\n");
  size_t start = readme.find("```\n# the service", section);
  ASSERT_NE(start, std::string::npos);
  // Skips the opening fence and its newline, so the file starts at the "# the service" comment
  // line.
  start += 4;
  std::string acl = readme.substr(start, readme.find("```", start) - start);
  testing::TempDir dir;
  std::string aclFile = (dir / "acl").string();
  testing::WriteFile(aclFile, acl);
  // The three logins of the access list, each with password "pw", over plain TCP.
  testing::Mosquitto broker({.tls = false,
                             .users = {{"demo", "pw"}, {"homeassistant", "pw"}, {"panel", "pw"}},
                             .extraConfig = {"acl_file " + aclFile}});

  // The service hears a command from Home Assistant, not one from the panel.
  // Both publish in turn until the subscriber, which may take a while to
  // subscribe, has heard one message.
  std::string heard;
  std::atomic<bool> done = false;
  // The subscriber runs on its own thread because receive blocks for up to 5 s; heard is read only
  // after join.
  std::thread service([&] {
    heard = receive(broker, "demo", "demo/masterswitch/+/set");
    done = true;
  });
  // Nothing is retained here, so messages sent before the subscription takes hold are lost and
  // must be repeated; the panel publishes first in each round, so hearing "off" shows that its
  // "on" was refused.
  for (int round = 0; round < 15 && !done; ++round) {
    publish(broker, "panel", "demo/masterswitch/ms-1/set", "on");
    publish(broker, "homeassistant", "demo/masterswitch/ms-1/set", "off");
    std::this_thread::sleep_for(300ms);
  }
  service.join();
  // mosquitto_sub ends each payload with a newline.
  EXPECT_EQ(heard, "off\n");

  // The panel reads the state the service publishes, but may not write it.
  publish(broker, "demo", "demo/masterswitch/ms-1/state", R"({"loadsOn":1})", true);
  // The panel's retained overwrite must be refused, leaving the service's retained state, which
  // the panel is allowed to read.
  publish(broker, "panel", "demo/masterswitch/ms-1/state", R"({"loadsOn":9})", true);
  EXPECT_EQ(receive(broker, "panel", "demo/masterswitch/ms-1/state", true), "{\"loadsOn\":1}\n");
}

}  // namespace
}  // namespace qzv
