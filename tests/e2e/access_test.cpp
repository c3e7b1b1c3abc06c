// Who may use the service's page and API, against the real binary: host
// names, the optional password and its sessions, throttled guessing, and
// -set-password.
#include <signal.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "common/json.h"
#include "config/seal.h"
#include "support/net.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "web/session_cookie.h"

namespace qzv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BuiltBinary;
using testing::Process;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The password the tests set and log in with. Its non-ASCII characters travel through JSON bodies,
// Base64 Basic credentials and curl's -u alike.
constexpr const char* kPassword = "свет-в-подъезде";

// Each test gets its own temporary folder, config path and free port. The service and
// -set-password run as child processes with HOME pointed into that folder.
class AccessTest : public ::testing::Test {
 protected:
  // The service listens only on loopback at the fixture's port. An ASSERT in a void helper returns
  // from start() alone, so the calling test carries on after a failed start, with the service's
  // stderr printed.
  void start() {
    service = std::make_unique<Process>(
        std::vector<std::string>{BuiltBinary("qzv-masterswitch"), "-config", configPath.string(), "-addr",
                                 "127.0.0.1:" + std::to_string(port)},
        Process::Options{.env = {{"HOME", (tmp / "home").string()}}});
    ASSERT_TRUE(testing::WaitForPort(port, 10s)) << service->Stderr();
  }
  // Expects a clean exit (code 0) within 10 s. A test must stop the service before start() runs
  // again, because a second instance on the same config exits with code 1 (see
  // SetPasswordWorksOnAStoppedServiceOnly).
  void stop() {
    service->Signal(SIGTERM);
    EXPECT_EQ(service->Wait(10s), 0) << service->Stderr();
  }

  // -set-password with `line` on its standard input.
  std::unique_ptr<Process> setPassword(const std::string& line) {
    // Not waited for here. The caller calls Wait to get the exit code and then reads Stderr.
    auto p = std::make_unique<Process>(
        std::vector<std::string>{BuiltBinary("qzv-masterswitch"), "-config", configPath.string(), "-set-password"},
        Process::Options{.env = {{"HOME", (tmp / "home").string()}}});
    // An empty line removes the password, as the tests below show.
    p->Send(line + "\n");
    return p;
  }

  // Each request helper builds a fresh client, so no two requests share a connection.
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(30s);
    return c;
  }
  // The answer; status 0 when none came.
  static httplib::Response answer(const httplib::Result& result) { return result ? *result : httplib::Response(); }
  httplib::Response get(const std::string& path, const httplib::Headers& headers = {}) const {
    return answer(client().Get(path, headers));
  }
  httplib::Response post(const std::string& path, const std::string& body, const httplib::Headers& headers = {}) const {
    return answer(client().Post(path, headers, body, "application/json"));
  }
  // Logs in and returns the session cookie's value.
  std::string login(const std::string& password = kPassword) const {
    // EXPECT rather than ASSERT: on a failed login, sessionOf finds no cookie and returns "", and
    // the test carries on.
    auto res = post("/api/login", Json{{"password", password}}.dump());
    EXPECT_EQ(res.status, 200) << res.body;
    return sessionOf(res);
  }
  // Takes the value between "name=" and the first ';'. For "qzv_session=abc; Path=/", the prefix
  // is 12 characters and ';' sits at 15, so substr(12, 3) gives "abc". Without a ';', find gives
  // npos and the rest of the header is taken. Any other cookie gives "".
  static std::string sessionOf(const httplib::Response& res) {
    std::string cookie = res.get_header_value("Set-Cookie");
    std::string prefix = std::string(web::kSessionCookie) + "=";
    if (!cookie.starts_with(prefix)) return "";
    return cookie.substr(prefix.size(), cookie.find(';') - prefix.size());
  }
  static httplib::Headers withSession(const std::string& value) {
    return {{"Cookie", std::string(web::kSessionCookie) + "=" + value}};
  }
  int statusOf(const std::string& path, const httplib::Headers& headers = {}) const {
    return get(path, headers).status;
  }
  // Works only while the password is kPassword. The empty user name before ':' is accepted because
  // any user name will do. The body is parsed with exceptions off.
  Json logs() const {
    auto res = get("/api/state", {{"Authorization", "Basic " + config::EncodeBase64(std::string(":") + kPassword)}});
    return Json::parse(res.body, nullptr, false)["logs"];
  }

  // tmp must stay declared before configPath, because members are initialised in declaration order
  // and configPath is built from tmp.
  TempDir tmp;
  fs::path configPath = tmp / "etc" / "config.json";
  int port = testing::FreePort();
  // Null until start().
  std::unique_ptr<Process> service;
};

// Only panel.example is configured. A foreign Host gets 403 with a JSON error on the API and a
// plain text line on the page.
TEST_F(AccessTest, OnlyTheBoxsOwnNamesAreServed) {
  fs::create_directories(configPath.parent_path());
  WriteFile(configPath, R"({"web": {"hosts": ["panel.example"]}})");
  start();
  const std::string refusal = "неизвестное имя узла «evil.example»: добавьте его в разрешённые имена";
  auto evil = httplib::Headers{{"Host", "evil.example:8477"}, {"Origin", "http://evil.example:8477"}};
  for (const char* path : {"/api/state", "/api/events"}) {
    auto res = get(path, evil);
    // Status 0 means no answer came at all (see answer()), so checking it first keeps the later
    // failures meaningful.
    ASSERT_NE(res.status, 0) << path;
    EXPECT_EQ(res.status, 403) << path;
    EXPECT_EQ(Json::parse(res.body), (Json{{"error", refusal}})) << path;
  }
  auto posted = post("/api/masters/delete", R"({"id":"x"})", evil);
  ASSERT_NE(posted.status, 0);
  EXPECT_EQ(posted.status, 403);
  auto page = get("/", evil);
  ASSERT_NE(page.status, 0);
  EXPECT_EQ(page.status, 403);
  EXPECT_EQ(page.body, refusal + "\n");

  // Covers IPv4 loopback without a port, localhost with a port, the configured name, that name in
  // upper case with a trailing dot, and bracketed IPv6 loopback.
  for (const char* host : {"127.0.0.1", "localhost:8477", "panel.example", "PANEL.EXAMPLE.:8477", "[::1]:8477"}) {
    EXPECT_EQ(statusOf("/api/state", {{"Host", host}}), 200) << host;
  }
  // A name added through the API applies at once; one that cannot be a name is refused.
  EXPECT_EQ(statusOf("/api/state", {{"Host", "lights.lan"}}), 403);
  auto bad = post("/api/web", R"({"hosts":["lights.lan","evil/x"]})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(Json::parse(bad.body), (Json{{"error", "недопустимое имя узла «evil/x»"}}));
  // The answer shows the normalised list: "Lights.LAN." became "lights.lan". Empty tlsCert and
  // tlsKey mean plain HTTP.
  auto added = post("/api/web", R"({"hosts":["panel.example","Lights.LAN."],"tlsCert":"","tlsKey":""})");
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_EQ(Json::parse(added.body), (Json{{"hosts", {"panel.example", "lights.lan"}},
                                             {"tlsCert", ""},
                                             {"tlsKey", ""},
                                             {"https", false},
                                             {"passwordSet", false}}));
  EXPECT_EQ(statusOf("/api/state", {{"Host", "lights.lan:8477"}}), 200);
  // Neither file exists. The certificate is read before the key, so the error names the
  // certificate, and the change is refused with 400.
  auto missing = post("/api/web", Json{{"tlsCert", (tmp / "cert.pem").string()}, {"tlsKey", (tmp / "key.pem").string()}}.dump());
  EXPECT_EQ(missing.status, 400);
  EXPECT_TRUE(Json::parse(missing.body)["error"].get<std::string>().starts_with("веб-интерфейс: не удалось прочитать сертификат"))
      << missing.body;
  // HTTP/1.0 needs no Host at all.
  int sock = testing::ConnectLoopback(port);
  // Written by hand because httplib's client adds a Host header itself. The service answers with
  // HTTP/1.1 and then closes, so ReadUntilClosed returns the whole answer.
  ASSERT_TRUE(testing::SendAll(sock, "GET /api/auth HTTP/1.0\r\n\r\n"));
  bool closed = false;
  EXPECT_TRUE(testing::ReadUntilClosed(sock, 10s, closed).starts_with("HTTP/1.1 200 "));
  close(sock);
}

TEST_F(AccessTest, APasswordGuardsTheApiAndTheStreamButNotThePage) {
  start();
  auto set = post("/api/password", Json{{"new", kPassword}}.dump());
  ASSERT_NE(set.status, 0);
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(Json::parse(set.body), (Json{{"ok", true}, {"passwordSet", true}}));
  // Setting the first password also answers with a session cookie, so whoever set it stays logged
  // in.
  std::string first = sessionOf(set);
  EXPECT_FALSE(first.empty());
  std::string config = ReadFile(configPath);
  // The config holds an argon2id hash and never the password text.
  EXPECT_NE(config.find("\"passwordHash\": \"$argon2id$"), std::string::npos);
  EXPECT_EQ(config.find(kPassword), std::string::npos);

  // /api/nowhere gets 401, not 404, so the refusal comes before routing. With no WWW-Authenticate
  // header, a browser shows no login prompt of its own.
  for (const char* path : {"/api/state", "/api/events", "/api/web", "/api/devices", "/api/nowhere", "/metrics"}) {
    auto res = get(path);
    ASSERT_NE(res.status, 0) << path;
    EXPECT_EQ(res.status, 401) << path;
    EXPECT_EQ(res.body, "{\"error\":\"требуется вход\"}\n") << path;
    EXPECT_FALSE(res.has_header("WWW-Authenticate")) << path;
  }
  auto refusedPost = post("/api/masters/fire", R"({"id":"x"})");
  ASSERT_NE(refusedPost.status, 0);
  EXPECT_EQ(refusedPost.status, 401);
  // The page and its scripts stay public so that the login form can load.
  EXPECT_EQ(statusOf("/"), 200);
  EXPECT_EQ(statusOf("/app.js"), 200);
  EXPECT_EQ(get("/api/auth").body, "{\"passwordSet\":true,\"authenticated\":false}\n");

  EXPECT_EQ(statusOf("/api/state", withSession(first)), 200);
  EXPECT_EQ(get("/api/auth", withSession(first)).body, "{\"passwordSet\":true,\"authenticated\":true}\n");
  EXPECT_EQ(statusOf("/api/web", withSession(first)), 200);

  // The first counted failure. The second is the wrong Basic password at 464, which gives the
  // total of 2 checked in the metrics and in the log.
  auto wrong = post("/api/login", R"({"password":"не тот пароль"})");
  ASSERT_NE(wrong.status, 0);
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(Json::parse(wrong.body), (Json{{"error", "неверный пароль"}}));
  EXPECT_FALSE(wrong.has_header("Set-Cookie"));

  auto right = post("/api/login", Json{{"password", kPassword}}.dump());
  ASSERT_NE(right.status, 0);
  EXPECT_EQ(right.body, "{\"ok\":true}\n");
  std::string cookie = right.get_header_value("Set-Cookie");
  // Max-Age 2592000 is 30 days (2592000 / 86400). Secure is left out over plain HTTP.
  for (const char* attribute : {"; Path=/", "; Max-Age=2592000", "; HttpOnly", "; SameSite=Strict"}) {
    EXPECT_NE(cookie.find(attribute), std::string::npos) << cookie;
  }
  EXPECT_EQ(cookie.find("Secure"), std::string::npos) << "plain HTTP";
  auto out = post("/api/logout", "", withSession(sessionOf(right)));
  ASSERT_NE(out.status, 0);
  EXPECT_EQ(out.status, 200);
  // Logout clears the cookie by sending an empty value with Max-Age=0.
  EXPECT_TRUE(out.get_header_value("Set-Cookie").starts_with("qzv_session=; Path=/; Max-Age=0;"));

  // Scripts send the password with every request; any user name will do.
  EXPECT_EQ(statusOf("/api/state", {{"Authorization", "Basic " + config::EncodeBase64(std::string("admin:") + kPassword)}}),
            200);
  EXPECT_EQ(statusOf("/api/state", {{"Authorization", "Basic " + config::EncodeBase64(":не тот")}}), 401);
  // A scraper logs in the same way; the wrong passwords so far are counted.
  auto metrics = get("/metrics", {{"Authorization", "Basic " + config::EncodeBase64(std::string(":") + kPassword)}});
  EXPECT_EQ(metrics.status, 200);
  EXPECT_NE(metrics.body.find("\nqzv_logins_failed_total 2\n"), std::string::npos) << metrics.body;
  // curl serves as an outside client sending standard Basic credentials with an empty user name.
  auto curl = Process({"curl", "-s", "-u", std::string(":") + kPassword, "-o", "/dev/null", "-w", "%{http_code}",
                       "http://127.0.0.1:" + std::to_string(port) + "/api/state"});
  EXPECT_EQ(curl.Wait(10s), 0);
  EXPECT_EQ(curl.Stdout(), "200");

  // Forged sessions: altered, and signed right but expired. The right key
  // comes from secret.key and the stored hash, as the service derives it.
  std::string forged = first;
  // Flips the first character between '1' and '2', so the value always differs from the real one.
  forged[0] = forged[0] == '1' ? '2' : '1';
  EXPECT_EQ(statusOf("/api/state", withSession(forged)), 401);
  // Rebuilds the signing key: the first root.size() bytes of secret.key, HMAC'd with
  // "web-session", then with the stored hash. Because the hash is part of the key, a new password
  // ends every session issued before it.
  std::string secret = ReadFile(configPath.parent_path() / "secret.key");
  config::Key root;
  std::copy_n(secret.begin(), root.size(), root.begin());
  std::string hash = Json::parse(ReadFile(configPath))["web"]["passwordHash"];
  web::SessionSigner signer(config::Hmac(config::Hmac(root, "web-session"), hash));
  auto now = std::chrono::system_clock::now();
  EXPECT_EQ(statusOf("/api/state", withSession(signer.Issue(now))), 200) << "the test signs as the service does";
  // One second past the lifetime is enough to be refused.
  EXPECT_EQ(statusOf("/api/state", withSession(signer.Issue(now - web::kSessionLifetime - 1s))), 401);

  // Every failure is in the activity log with its address, never with the password.
  int named = 0;
  for (const auto& line : logs()) {
    std::string text = line["text"];
    EXPECT_EQ(text.find("не тот"), std::string::npos) << text;
    named += text == "веб-интерфейс: неверный пароль с адреса 127.0.0.1";
  }
  EXPECT_EQ(named, 2);
}

// Sessions survive a restart because the key comes from secret.key and the stored hash on disk.
TEST_F(AccessTest, SessionsOutliveARestartAndEndWithANewPassword) {
  start();
  ASSERT_EQ(post("/api/password", Json{{"new", kPassword}}.dump()).status, 200);
  std::string mine = login();
  std::string theirs = login();
  stop();
  start();
  EXPECT_EQ(statusOf("/api/state", withSession(mine)), 200);
  EXPECT_EQ(statusOf("/api/state", withSession(theirs)), 200);

  auto wrongCurrent = post("/api/password", R"({"current":"не тот пароль","new":"новый-пароль"})", withSession(mine));
  // 403 rather than 401: the session is valid, and only the current password is wrong.
  EXPECT_EQ(wrongCurrent.status, 403);
  EXPECT_EQ(Json::parse(wrongCurrent.body), (Json{{"error", "неверный текущий пароль"}}));
  // Seven characters, one below the minimum.
  auto tooShort = post("/api/password", Json{{"current", kPassword}, {"new", "1234567"}}.dump(), withSession(mine));
  EXPECT_EQ(tooShort.status, 400);
  EXPECT_EQ(Json::parse(tooShort.body), (Json{{"error", "пароль должен быть не короче 8 символов"}}));
  EXPECT_EQ(statusOf("/api/state", withSession(theirs)), 200) << "refused changes change nothing";

  // A stream open under a session that a new password ends ends with it.
  int stream = testing::ConnectLoopback(port);
  ASSERT_TRUE(testing::SendAll(stream, "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: qzv_session=" +
                                           theirs + "\r\n\r\n"));
  auto changed = post("/api/password", Json{{"current", kPassword}, {"new", "новый-пароль"}}.dump(), withSession(mine));
  ASSERT_EQ(changed.status, 200) << changed.body;
  // Whoever changed the password gets a fresh session. Mine and theirs were signed with the old
  // key and are refused.
  std::string renewed = sessionOf(changed);
  EXPECT_EQ(statusOf("/api/state", withSession(renewed)), 200);
  EXPECT_EQ(statusOf("/api/state", withSession(mine)), 401);
  EXPECT_EQ(statusOf("/api/state", withSession(theirs)), 401);
  bool closed = false;
  std::string streamed = testing::ReadUntilClosed(stream, 15s, closed);
  close(stream);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(streamed.starts_with("HTTP/1.1 200 ")) << streamed;
  // The chunked terminator "0\r\n\r\n" shows the service finished the body rather than dropping
  // the connection.
  EXPECT_TRUE(streamed.ends_with("\r\n0\r\n\r\n")) << "the stream ended, not cut: " << streamed;

  // An empty new password removes it. No hosts were ever set in this test, so the whole web
  // section disappears from the config.
  auto removed = post("/api/password", Json{{"current", "новый-пароль"}, {"new", ""}}.dump(), withSession(renewed));
  ASSERT_EQ(removed.status, 200);
  EXPECT_EQ(Json::parse(removed.body), (Json{{"ok", true}, {"passwordSet", false}}));
  EXPECT_EQ(statusOf("/api/state"), 200);
  EXPECT_EQ(ReadFile(configPath).find("\"web\""), std::string::npos) << "nothing left of the section";
}

TEST_F(AccessTest, GuessingIsSlowedDownPerAddress) {
  start();
  ASSERT_EQ(post("/api/password", Json{{"new", kPassword}}.dump()).status, 200);
  auto attempt = [&](const std::string& password) { return post("/api/login", Json{{"password", password}}.dump()); };
  // Five wrong attempts fill the allowance. The sixth is refused even with the right password.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(attempt("не тот").status, 401) << i;
  auto throttled = attempt(kPassword);
  ASSERT_NE(throttled.status, 0);
  EXPECT_EQ(throttled.status, 429);
  EXPECT_EQ(throttled.get_header_value("Retry-After"), "1");
  EXPECT_EQ(Json::parse(throttled.body), (Json{{"error", "слишком много попыток — повторите через 1 с"}}));
  // Basic credentials are throttled too.
  EXPECT_EQ(statusOf("/api/state", {{"Authorization", "Basic " + config::EncodeBase64(":не тот")}}), 429)
      << "Basic credentials are attempts too";

  // Each sleep exceeds Retry-After by 100 ms to stay clear of rounding.
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(attempt("не тот").status, 401);
  auto longer = attempt(kPassword);
  // One more wrong attempt after the wait raises the next wait from 1 s to 2 s.
  EXPECT_EQ(longer.status, 429);
  EXPECT_EQ(longer.get_header_value("Retry-After"), "2");

  std::this_thread::sleep_for(2100ms);
  EXPECT_EQ(attempt(kPassword).status, 200);
  // After a success, a single wrong attempt gives 401, not 429.
  EXPECT_EQ(attempt("не тот").status, 401) << "a success starts the count afresh";
  EXPECT_EQ(attempt(kPassword).status, 200);
}

TEST_F(AccessTest, SetPasswordWorksOnAStoppedServiceOnly) {
  auto short_ = setPassword("1234567");
  // Exit code 1, with the length rule reported on stderr.
  EXPECT_EQ(short_->Wait(30s), 1);
  EXPECT_NE(short_->Stderr().find("пароль: пароль должен быть не короче 8 символов"), std::string::npos);

  auto set = setPassword(kPassword);
  EXPECT_EQ(set->Wait(30s), 0) << set->Stderr();
  EXPECT_EQ(set->Stderr(), "пароль веб-интерфейса сохранён\n");
  start();
  EXPECT_EQ(statusOf("/api/state"), 401);
  EXPECT_FALSE(login().empty());

  // The service holds the config while running, and the refusal names its pid.
  const std::string busy = "конфигурация: " + configPath.string() + " уже используется другим процессом (pid " +
                           std::to_string(service->pid()) + ")";
  auto refused = setPassword("");
  EXPECT_EQ(refused->Wait(30s), 1);
  EXPECT_NE(refused->Stderr().find(busy), std::string::npos) << refused->Stderr();
  // A second service on the same config, even on another port, is refused in the same way.
  auto second = Process({BuiltBinary("qzv-masterswitch"), "-config", configPath.string(), "-addr",
                         "127.0.0.1:" + std::to_string(testing::FreePort())},
                        {.env = {{"HOME", (tmp / "home").string()}}});
  EXPECT_EQ(second.Wait(30s), 1);
  EXPECT_NE(second.Stderr().find(busy), std::string::npos) << second.Stderr();
  EXPECT_EQ(statusOf("/api/state"), 401) << "the running service kept its password";

  stop();
  // Once the service is stopped, removal succeeds, and the next start serves without a password.
  auto removed = setPassword("");
  EXPECT_EQ(removed->Wait(30s), 0);
  EXPECT_EQ(removed->Stderr(), "пароль веб-интерфейса снят\n");
  start();
  EXPECT_EQ(statusOf("/api/state"), 200);
}

}  // namespace
}  // namespace qzv
