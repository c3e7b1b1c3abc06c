// The HTTP API and the event stream of the real binary, with a real broker
// and the controller simulator behind it.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "live_service.h"
#include "support/net.h"

namespace qzv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::EventStream;
using testing::LiveService;
using testing::ReadFile;
using testing::Reply;

const std::string kJson = "application/json; charset=utf-8";
const std::string kMaster = R"({"id":"","name":"Весь свет","enabled":true,"mode":"off","edge":"rising",
  "debounceMs":0,"stepMs":0,"triggers":["discrete_1"],"loads":["relay_1","relay_2"]})";

class WebApiTest : public ::testing::Test {
 protected:
  // The identifier of the one master the service has.
  std::string onlyMasterID() {
    Json masters = live.Get("/api/masters").Body();
    EXPECT_EQ(masters.size(), 1u) << masters;
    return masters.size() == 1 ? masters[0].value("id", "") : "";
  }

  LiveService live;
};

TEST_F(WebApiTest, RefusedRequestsAnswerTheirTextAndChangeNothing) {
  std::string settings = ReadFile(live.settingsFile());
  struct Case {
    const char* path;
    std::string body;
    std::string error;  // the error text, or its beginning when it ends in ": "
  } cases[] = {
      {"/api/mqtt", "", "некорректный JSON: "},
      {"/api/mqtt", R"({"host":"  ","login":""})", "не указан адрес брокера"},
      {"/api/mqtt", R"({"host":"127.0.0.1","login":" ","port":1883})",
       "не указан логин брокера — из него строятся ветки топиков"},
      {"/api/mqtt", R"({"host":"127.0.0.1","login":"demo"})", "некорректный порт брокера"},
      {"/api/mqtt", R"({"host":"127.0.0.1","login":"demo","port":65536})", "некорректный порт брокера"},
      {"/api/mqtt", R"({"host":"127.0.0.1","login":"demo","port":-1})", "некорректный порт брокера"},
      {"/api/mqtt", R"({"host":"127.0.0.1","login":"demo","port":"1883"})",
       "поле «port»: ожидается целое число от -2147483648 до 2147483647"},
      {"/api/mqtt", R"({"host":"127.0.0.1","login":"demo","port":1e400})", "некорректный JSON: "},
      {"/api/devices/set", "{", "некорректный JSON: "},
      {"/api/devices/set", R"({"id":"relay_9","on":true})", "устройство relay_9 не найдено"},
      {"/api/devices/set", R"({"id":"discrete_1","on":true})", "устройство discrete_1 доступно только для чтения"},
      {"/api/masters", "[]", "некорректный JSON: ожидается объект"},
      {"/api/masters", R"({"name":" ","loads":[]})", "укажите название мастер-выключателя"},
      {"/api/masters", R"({"name":"Свет","loads":null})", "перетащите хотя бы одно устройство в список привязанных"},
      {"/api/masters", std::string(100000, '['), "некорректный JSON: вложенность глубже 10000 уровней"},
      {"/api/masters/delete", "nope", "некорректный JSON: "},
      {"/api/masters/fire", R"({"id":"ms-1"})", "мастер-выключатель не найден"},
      {"/api/masters/fire", R"({"id":"ms-1","action":"ON"})", "недопустимое действие"},
      {"/api/masters/fire", R"({"id":"ms-1","action":"toggle"})", "недопустимое действие"},
  };
  for (const auto& c : cases) {
    Reply reply = live.Post(c.path, c.body);
    EXPECT_EQ(reply.status, 400) << c.path << " " << c.body.substr(0, 60);
    EXPECT_EQ(reply.Header("Content-Type"), kJson);
    EXPECT_EQ(reply.Header("Cache-Control"), "no-store");
    Json body = reply.Body();
    ASSERT_TRUE(body.is_object() && body.size() == 1 && body["error"].is_string()) << reply.body;
    std::string error = body["error"];
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(error.starts_with(c.error) && error.size() > c.error.size()) << error;
    } else {
      EXPECT_EQ(error, c.error) << c.path << " " << c.body;
    }
  }
  EXPECT_EQ(ReadFile(live.settingsFile()), settings);
  EXPECT_EQ(live.simulator().Stdout().find("команда:"), std::string::npos);
}

TEST_F(WebApiTest, DevicesAndMastersAreWorkedThroughTheApi) {
  Json devices = live.Get("/api/devices").Body();
  ASSERT_EQ(devices.size(), LiveService::kDevices) << devices;
  EXPECT_EQ(devices[0]["id"], "dimmer_1");  // registry order: by type, then name

  EXPECT_EQ(live.Post("/api/devices/set", R"({"id":"relay_3","on":true})").body, "{\"ok\":true}\n");
  EXPECT_TRUE(live.simulator().WaitStdout("команда: relay_3 ← True", 5s));

  Reply created = live.Post("/api/masters", kMaster);
  ASSERT_EQ(created.status, 200) << created.body;
  std::string id = onlyMasterID();
  EXPECT_TRUE(id.starts_with("ms-")) << id;
  Json master = created.Body()[0];
  EXPECT_EQ(master["name"], "Весь свет");
  EXPECT_EQ(master["loadsTotal"], 2);

  // Fired by its mode, then by hand "on": one command per load, in order.
  EXPECT_EQ(live.Post("/api/masters/fire", R"({"id":")" + id + R"("})").body, "{\"ok\":true}\n");
  EXPECT_TRUE(live.simulator().WaitStdout("команда: relay_1 ← False", 5s));
  EXPECT_TRUE(live.simulator().WaitStdout("команда: relay_2 ← False", 5s));
  EXPECT_EQ(live.Post("/api/masters/fire", R"({"id":")" + id + R"(","action":"on"})").status, 200);
  EXPECT_TRUE(live.simulator().WaitStdout("команда: relay_2 ← True", 5s));
  Json fired = live.Get("/api/masters").Body()[0]["lastFire"];
  EXPECT_EQ(fired["source"], "web");
  EXPECT_EQ(fired["action"], "on");

  // Saved again without a snapshot key: replaced in place, not added.
  std::string renamed = R"({"id":")" + id + R"(","name":"Свет внизу","loads":["relay_4"]})";
  Json masters = live.Post("/api/masters", renamed).Body();
  ASSERT_EQ(masters.size(), 1u);
  EXPECT_EQ(masters[0]["name"], "Свет внизу");

  EXPECT_EQ(live.Post("/api/masters/delete", R"({"id":"ms-1"})").Body(), masters);
  EXPECT_EQ(live.Post("/api/masters/delete", R"({"id":")" + id + R"("})").body, "[]\n");

  Json state = live.Get("/api/state").Body();
  for (const char* key : {"status", "mqtt", "devices", "masters", "logs", "configTopic", "configPath", "version"}) {
    EXPECT_TRUE(state.contains(key)) << key;
  }
  EXPECT_FALSE(state["mqtt"].contains("password"));

  // New broker settings answer the state at once; the connection follows.
  std::string mqtt = R"({"host":" 127.0.0.1 ","port":)" + std::to_string(live.brokerPort()) +
                     R"(,"login":"demo","password":"секрет","keepAlive":20,"version":"3.1.1"})";
  Reply applied = live.Post("/api/mqtt", mqtt);
  ASSERT_EQ(applied.status, 200) << applied.body;
  EXPECT_EQ(applied.Body()["mqtt"]["host"], "127.0.0.1");
  EXPECT_EQ(applied.Body()["mqtt"]["hasPassword"], true);
  EXPECT_EQ(applied.body.find("секрет"), std::string::npos);
  EXPECT_EQ(ReadFile(live.settingsFile()).find("секрет"), std::string::npos);
  EXPECT_TRUE(live.WaitReady(20s));

  // Without the broker a command fails with the connection's own text: at
  // once, or after the publish's 5 s while the connection is being retried.
  live.broker().Stop();
  Reply refused = live.Post("/api/devices/set", R"({"id":"relay_3","on":false})");
  EXPECT_EQ(refused.status, 400);
  std::string error = refused.Body().value("error", "");
  EXPECT_TRUE(error == "нет соединения с брокером" || error == "таймаут публикации в demo/v1/client/devices/relay_3/State")
      << refused.body;
}

TEST_F(WebApiTest, EventStreamCarriesDeviceMastersLogAndStatusFrames) {
  auto opened = Clock::now();
  EventStream stream(live.port());
  ASSERT_EQ(stream.WaitOpen(5s), 200);
  EXPECT_EQ(stream.headers().count("Content-Type"), 1u);
  EXPECT_EQ(stream.headers().find("Content-Type")->second, "text/event-stream");
  EXPECT_EQ(stream.headers().count("Cache-Control"), 1u);
  EXPECT_EQ(stream.headers().find("Cache-Control")->second, "no-store");
  EXPECT_EQ(stream.headers().find("X-Accel-Buffering")->second, "no");
  EXPECT_EQ(stream.headers().find("Connection")->second, "keep-alive");
  EXPECT_EQ(stream.Raw(), "") << "no frame before the first event";

  live.simulator().Send("set switch_2 1\n");
  auto device = stream.WaitFrame("device", 5s);
  ASSERT_TRUE(device);
  EXPECT_EQ((*device)["data"]["id"], "switch_2");
  EXPECT_EQ((*device)["data"]["state"], "True");

  ASSERT_EQ(live.Post("/api/masters", kMaster).status, 200);
  auto masters = stream.WaitFrame("masters", 5s);
  ASSERT_TRUE(masters);
  EXPECT_EQ((*masters)["data"][0]["name"], "Весь свет");
  auto log = stream.WaitFrame(
      [](const Json& e) {
        return e.value("type", "") == "log" && e["data"].value("text", "").find("«Весь свет»") != std::string::npos;
      },
      5s);
  ASSERT_TRUE(log);
  EXPECT_EQ((*log)["data"]["level"], "ok");

  // Window: the first status frame comes 5 s after the stream opened; we
  // accept 4 to 9 s.
  auto status = stream.WaitFrame("status", 12s);
  auto after = Clock::now() - opened;
  ASSERT_TRUE(status);
  EXPECT_GE(after, 4s);
  EXPECT_LE(after, 9s);
  EXPECT_EQ((*status)["data"]["state"], "connected");

  // Every event is one "data: " line and one blank line, nothing else.
  std::string raw = stream.Raw();
  for (size_t start = 0, end; (end = raw.find("\n\n", start)) != std::string::npos; start = end + 2) {
    std::string frame = raw.substr(start, end - start);
    EXPECT_TRUE(frame.starts_with("data: {\"type\":")) << frame;
    EXPECT_EQ(frame.find('\n'), std::string::npos) << frame;
  }
}

// GET /api/events read as the page reads it: device events applied to a
// picture of the building, a resync frame answered by reading the whole state.
// It reads only when asked, as a stalled browser would.
class PagePicture {
 public:
  explicit PagePicture(const LiveService& live) : live_(live), sock_(testing::ConnectLoopback(live.port())) {
    testing::SendAll(sock_, "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    read(300ms);
    applyState();
  }
  ~PagePicture() { close(sock_); }

  // Reads and applies frames until none came for `quiet`.
  void read(std::chrono::milliseconds quiet) {
    pollfd ready{sock_, POLLIN, 0};
    char chunk[65536];
    while (poll(&ready, 1, static_cast<int>(quiet.count())) == 1) {
      ssize_t n = recv(sock_, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      raw_.append(chunk, static_cast<size_t>(n));
      applyFrames();
    }
  }

  std::map<std::string, std::string> states;
  size_t dropped = 0;

 private:
  // Chunk sizes sit between whole frames, never inside one.
  void applyFrames() {
    for (size_t start, end; (start = raw_.find("data: ")) != std::string::npos &&
                            (end = raw_.find("\n\n", start)) != std::string::npos;
         raw_.erase(0, end + 2)) {
      Json event = Json::parse(raw_.substr(start + 6, end - start - 6));
      if (event["type"] == "device") states[event["data"]["id"]] = event["data"]["state"];
      if (event["type"] == "resync") {
        dropped += event["data"]["dropped"].get<size_t>();
        applyState();
      }
    }
  }
  void applyState() {
    Reply state = live_.Get("/api/state");
    EXPECT_EQ(state.status, 200) << state.body;
    Json body = state.Body();
    for (const Json& device : body["devices"]) states[device["id"]] = device["state"];
  }

  const LiveService& live_;
  int sock_;
  std::string raw_;
};

TEST_F(WebApiTest, AStreamThatMissedEventsSaysHowManyAndThePageCatchesUp) {
  PagePicture page(live);
  const std::vector<std::string> loads = {"switch_1", "switch_2", "relay_1", "relay_2", "relay_3", "relay_4"};
  // What the loads show once a burst is over.
  std::string finalPattern;
  std::map<std::string, std::string> last;
  for (size_t i = 0; i < loads.size(); ++i) {
    bool on = i < loads.size() / 2;
    finalPattern += "set " + loads[i] + (on ? " 1\n" : " 0\n");
    last[loads[i]] = on ? "True" : "False";
  }
  auto devices = [&] {
    Json body = live.Get("/api/state").Body();
    return body["devices"];
  };
  auto settled = [&] {
    std::map<std::string, std::string> now;
    for (const Json& device : devices()) now[device["id"]] = device["state"];
    return std::ranges::all_of(last, [&](const auto& load) { return now[load.first] == load.second; });
  };
  // The kernel's buffers take a burst up to some size: bursts grow until one
  // overflows the stream's queue while the page does not read.
  for (int rounds = 500; page.dropped == 0 && rounds <= 8000; rounds *= 2) {
    // Published straight to the broker, as fast as it takes them: the
    // simulator waits for each acknowledgement.
    std::vector<std::unique_ptr<testing::Process>> publishers;
    for (size_t i = 0; i < loads.size(); ++i) {
      std::string flips = "seq " + std::to_string(rounds) + " | awk '{ print ($1 + " + std::to_string(i) + ") % 2 }'";
      std::string topic = std::string(LiveService::kLogin) + "/v1/server/devices/" + loads[i] + "/State";
      publishers.push_back(std::make_unique<testing::Process>(std::vector<std::string>{
          "sh", "-c", flips + " | mosquitto_pub -l -q 0 -h 127.0.0.1 -p " + std::to_string(live.brokerPort()) +
                          " -t " + topic}));
    }
    for (auto& publisher : publishers) ASSERT_EQ(publisher->Wait(30s), 0) << publisher->Stderr();
    // The service has taken the burst once its devices stop changing.
    Json before = devices();
    for (int polls = 0; polls < 100; ++polls) {
      std::this_thread::sleep_for(300ms);
      Json now = devices();
      if (std::exchange(before, now) == now) break;
    }
    // The broker may drop some of a burst's messages on its way to the
    // service; the pattern is sent again until the service shows it.
    for (int tries = 0; tries < 20 && !settled(); ++tries) {
      live.simulator().Send(finalPattern);
      std::this_thread::sleep_for(1s);
    }
    ASSERT_TRUE(settled()) << "the service did not take the burst of " << rounds * loads.size();
    std::map<std::string, std::string> shown;
    for (const Json& device : devices()) shown[device["id"]] = device["state"];
    // A slow machine may pause between the stream's writes: read until the
    // picture is whole, or nothing more comes.
    for (int reads = 0; reads < 20 && page.states != shown; ++reads) page.read(1s);
    EXPECT_EQ(page.states, shown) << "after " << rounds << " rounds";
  }
  // Under an emulator the service is slower than its stream, and no burst
  // overflows it: the picture was still checked, the repair is shown natively.
  if (page.dropped == 0 && std::string_view(QZV_EMULATOR) != "") GTEST_SKIP() << "no burst overflowed the stream";
  EXPECT_GT(page.dropped, 0u) << "no burst overflowed the stream";
  EXPECT_GE(live.Metrics()["qzv_stream_events_dropped_total"], static_cast<double>(page.dropped));
}

TEST_F(WebApiTest, RouterStaticFilesAndCaching) {
  std::string longPath = "/" + std::string(8000, 'a');
  struct Case {
    const char* method;
    std::string path;
    int status;
    std::string contentType;
    std::string cacheControl;
    std::string allow;
  } cases[] = {
      {"GET", "/", 200, "text/html; charset=utf-8", "no-cache", ""},
      {"GET", "/app.js", 200, "text/javascript; charset=utf-8", "no-cache", ""},
      {"GET", "/app.css", 200, "text/css; charset=utf-8", "no-cache", ""},
      {"GET", "/index.html", 301, "", "", ""},
      {"GET", "/appXjs", 404, "text/plain; charset=utf-8", "", ""},
      {"GET", longPath, 404, "text/plain; charset=utf-8", "", ""},
      {"GET", "/api/state", 200, kJson, "no-store", ""},
      {"GET", "/api/devices", 200, kJson, "no-store", ""},
      {"GET", "/api/nothing", 404, "text/plain; charset=utf-8", "no-store", ""},
      {"GET", "/api/mqtt", 404, "text/plain; charset=utf-8", "no-store", ""},
      {"POST", "/api/state", 405, "text/plain; charset=utf-8", "no-store", "GET, HEAD"},
      {"PUT", "/api/mqtt", 405, "text/plain; charset=utf-8", "no-store", "GET, HEAD, POST"},
      {"DELETE", "/api/masters", 405, "text/plain; charset=utf-8", "no-store", "GET, HEAD, POST"},
      {"POST", "/", 405, "text/plain; charset=utf-8", "", "GET, HEAD"},
  };
  for (const auto& c : cases) {
    std::string name = std::string(c.method) + " " + c.path.substr(0, 40);
    Reply reply = live.Send(c.method, c.path);
    EXPECT_EQ(reply.status, c.status) << name;
    EXPECT_EQ(reply.Header("Content-Type"), c.contentType) << name;
    EXPECT_EQ(reply.HeaderCount("Cache-Control"), c.cacheControl.empty() ? 0u : 1u) << name;
    EXPECT_EQ(reply.Header("Cache-Control"), c.cacheControl) << name;
    EXPECT_EQ(reply.Header("Allow"), c.allow) << name;
    EXPECT_FALSE(reply.headers.contains("Last-Modified") || reply.headers.contains("ETag")) << name;
    if (c.status == 404) {
      EXPECT_EQ(reply.body, "404 page not found\n") << name;
    }
  }
  EXPECT_EQ(live.Get("/index.html").Header("Location"), "./");
  EXPECT_EQ(live.Get("/").body, ReadFile(std::filesystem::path(QZV_SOURCE_DIR) / "src/web/assets/index.html"));
}

// Every file of the page's folder, the modules in its subfolders included,
// is served as it is on disk, typed for the browser and revalidated on every
// load: modules from two versions of the program must never meet in one page.
TEST_F(WebApiTest, EveryFileOfThePageIsServedTypedAndRevalidated) {
  const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
  };
  std::filesystem::path folder = std::filesystem::path(QZV_SOURCE_DIR) / "src/web/assets";
  size_t modules = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::string name = entry.path().lexically_relative(folder).generic_string();
    Reply reply = live.Get(name == "index.html" ? "/" : "/" + name);
    EXPECT_EQ(reply.status, 200) << name;
    EXPECT_EQ(reply.Header("Content-Type"), types.at(entry.path().extension())) << name;
    EXPECT_EQ(reply.HeaderCount("Cache-Control"), 1u) << name;
    EXPECT_EQ(reply.Header("Cache-Control"), "no-cache") << name;
    EXPECT_EQ(reply.body, ReadFile(entry.path())) << name;
    if (name.find('/') != std::string::npos) ++modules;
  }
  EXPECT_GT(modules, 0u) << "no module below the folder was served";

  // A module that is not there, or a path that leaves or bends the folder,
  // finds nothing rather than some other file.
  for (const char* path : {"/app/nothing.js", "/app/", "/app/../app.js"}) {
    Reply reply = live.Get(path);
    EXPECT_EQ(reply.status, 404) << path;
    EXPECT_EQ(reply.body, "404 page not found\n") << path;
    EXPECT_EQ(reply.HeaderCount("Cache-Control"), 0u) << path;
  }
}

TEST_F(WebApiTest, CrossSitePostsAndOversizedBodiesAreRefused) {
  std::string settings = ReadFile(live.settingsFile());
  std::string elsewhere = R"({"host":"broker.evil.example","port":1883,"login":"demo"})";
  for (const char* origin : {"http://evil.example", "null", "http://127.0.0.1:1"}) {
    Reply refused = live.Post("/api/mqtt", elsewhere, {{"Origin", origin}});
    EXPECT_EQ(refused.status, 403) << origin;
    EXPECT_EQ(refused.Body(), Json({{"error", "запрос с другого сайта отклонён"}})) << refused.body;
    EXPECT_EQ(refused.Header("Cache-Control"), "no-store");
  }
  Reply tooLarge = live.Post("/api/masters", std::string(2 << 20, ' '));
  EXPECT_EQ(tooLarge.status, 413);
  EXPECT_EQ(tooLarge.Body(), Json({{"error", "тело запроса больше 1 МиБ"}})) << tooLarge.body;
  EXPECT_EQ(ReadFile(live.settingsFile()), settings);

  // The page itself, scripts without Origin, and reading from anywhere pass.
  std::string self = "http://127.0.0.1:" + std::to_string(live.port());
  EXPECT_EQ(live.Post("/api/masters", kMaster, {{"Origin", self}}).status, 200);
  EXPECT_EQ(live.Post("/api/masters/delete", R"({"id":")" + onlyMasterID() + R"("})").status, 200);
  EXPECT_EQ(live.Get("/api/state").status, 200);
}

// Window: with 50 streams open every API call answers within 2 s (they take
// milliseconds); the figures are printed for the record.
TEST_F(WebApiTest, FiftyOpenStreamsLeaveApiCallsPrompt) {
  std::vector<std::unique_ptr<EventStream>> streams;
  for (int i = 0; i < 50; ++i) streams.push_back(std::make_unique<EventStream>(live.port()));
  for (auto& s : streams) ASSERT_EQ(s->WaitOpen(10s), 200);

  std::vector<double> millis;
  for (int i = 0; i < 60; ++i) {
    auto start = Clock::now();
    Reply reply = i % 2 == 0 ? live.Get("/api/state")
                             : live.Post("/api/devices/set", R"({"id":"relay_1","on":)" +
                                                                 std::string(i % 4 == 1 ? "true" : "false") + "}");
    millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    EXPECT_EQ(reply.status, 200) << reply.body;
  }
  std::sort(millis.begin(), millis.end());
  std::printf("50 streams open: 60 API calls, median %.1f ms, 95th percentile %.1f ms, slowest %.1f ms\n",
              millis[millis.size() / 2], millis[millis.size() * 95 / 100], millis.back());
  EXPECT_LT(millis.back(), 2000.0);

  for (auto& s : streams) {
    EXPECT_TRUE(s->WaitFrame(
        [](const Json& e) {
          return e.value("type", "") == "device" && e["data"].value("id", "") == "relay_1";
        },
        10s));
  }
}

// How many of `socks` the server has closed, waiting up to `timeout` for `expected` of them.
size_t closedByServer(const std::vector<int>& socks, size_t expected, std::chrono::milliseconds timeout) {
  size_t closed = 0;
  for (auto until = Clock::now() + timeout; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
    closed = 0;
    for (int sock : socks) {
      char byte;
      if (recv(sock, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) ++closed;
    }
    if (closed >= expected) break;
  }
  return closed;
}

// A neighbour's gadget gone wrong: 300 connections that send nothing and one
// that trickles its header, all from 127.0.0.2. Windows: surplus connections
// are closed within 3 s (at once, really); the trickled header is cut 10 s
// after connecting, which we accept from 8 to 16 s.
TEST_F(WebApiTest, OneClientCannotLockOthersOut) {
  const size_t kPerClient = 64;
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) {
    int sock = testing::ConnectLoopbackFrom(live.port(), "127.0.0.2");
    if (sock >= 0) idle.push_back(sock);
  }
  ASSERT_EQ(idle.size(), 300u);
  EXPECT_EQ(closedByServer(idle, idle.size() - kPerClient, 3s), idle.size() - kPerClient);

  auto asked = Clock::now();
  Reply state = live.Get("/api/state");
  EXPECT_EQ(state.status, 200);
  EXPECT_LT(Clock::now() - asked, 1s);
  EventStream stream(live.port());
  EXPECT_EQ(stream.WaitOpen(5s), 200);
  for (int sock : idle) close(sock);

  int trickling = testing::ConnectLoopbackFrom(live.port(), "127.0.0.3");
  ASSERT_GE(trickling, 0);
  auto start = Clock::now();
  std::string request = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
  bool closed = false;
  while (!closed && Clock::now() - start < 30s) {
    if (!testing::SendAll(trickling, request.substr(0, 1))) break;
    request = request.size() > 1 ? request.substr(1) : "y";
    testing::ReadUntilClosed(trickling, 1s, closed);
  }
  close(trickling);
  EXPECT_GE(Clock::now() - start, 8s);
  EXPECT_LE(Clock::now() - start, 16s);

  // Each named once in the activity log; the client may see its connection
  // closed a moment before the line is written.
  const std::vector<std::string> lines = {
      "с адреса 127.0.0.2 открыто предельное число соединений (64), новые закрываются",
      "клиент 127.0.0.3 не передал заголовок запроса за 10 с, соединение закрыто"};
  std::string logs;
  for (auto until = Clock::now() + 5s; Clock::now() < until; std::this_thread::sleep_for(100ms)) {
    logs = live.Get("/api/state").Body()["logs"].dump();
    if (std::ranges::all_of(lines, [&](const std::string& line) { return logs.find(line) != std::string::npos; })) break;
  }
  for (const std::string& line : lines) {
    size_t at = logs.find(line);
    EXPECT_NE(at, std::string::npos) << line;
    EXPECT_EQ(logs.find(line, at + 1), std::string::npos) << line;
  }
}

// Windows: without a stream the service stops well inside 3 s; with one it
// waits out its 5-second bound, which we accept from 4 to 9 s.
TEST_F(WebApiTest, ShutdownWaitsForAnOpenStreamOnly) {
  {
    EventStream stream(live.port());
    ASSERT_EQ(stream.WaitOpen(5s), 200);
    auto signalled = Clock::now();
    live.service().Signal(SIGTERM);
    EXPECT_EQ(live.service().Wait(15s), 0);
    EXPECT_GE(Clock::now() - signalled, 4s);
    EXPECT_LE(Clock::now() - signalled, 9s);
  }
  live.StartService();
  ASSERT_EQ(live.Get("/api/state").status, 200);
  auto signalled = Clock::now();
  live.service().Signal(SIGTERM);
  EXPECT_EQ(live.service().Wait(10s), 0);
  EXPECT_LE(Clock::now() - signalled, 3s);
  EXPECT_NE(live.service().Stderr().find(" остановка…\n"), std::string::npos);
}

}  // namespace
}  // namespace qzv
