// The web interface over HTTPS as an operator sets it up: a certificate and
// key named in the settings, reached with the real curl.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "support/certificates.h"
#include "support/net.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace qzv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Process;

class HttpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(settingsDir);
    certs = testing::MakeCertificates(settingsDir, "IP:127.0.0.1,DNS:localhost");
  }

  // Starts the service with `web` as the settings' "web" section.
  std::unique_ptr<Process> start(const Json& web) {
    // Each start rewrites config.json with only webAddr, on the fixture's port, and the given web
    // section.
    Json settings = {{"webAddr", "127.0.0.1:" + std::to_string(port)}, {"web", web}};
    testing::WriteFile(settingsDir / "config.json", settings.dump());
    return std::make_unique<Process>(
        std::vector<std::string>{testing::BuiltBinary("qzv-masterswitch"), "-config",
                                 (settingsDir / "config.json").string()},
        Process::Options{.env = {{"HOME", (tmp / "home").string()}}});
  }

  // Runs curl on `args` to its end.
  std::unique_ptr<Process> curl(std::vector<std::string> args) {
    // -sS hides progress but keeps curl's errors. --max-time 10 ends every transfer within the 15
    // s wait, and callers read the exit status afterwards with Wait(0s).
    args.insert(args.begin(), {"curl", "-sS", "--max-time", "10"});
    auto p = std::make_unique<Process>(args);
    EXPECT_TRUE(p->Wait(15s));
    return p;
  }

  std::string url(const std::string& scheme, const std::string& path) const {
    return scheme + "://127.0.0.1:" + std::to_string(port) + path;
  }

  testing::TempDir tmp;
  fs::path settingsDir = tmp / "etc";
  testing::Certificates certs;
  // Chosen once per fixture, and shared by start and url, so the service and curl always meet on
  // the same port.
  int port = testing::FreePort();
};

TEST_F(HttpsTest, ServesHttpsOnlyOnItsAddress) {
  // Naming both a certificate and a key is what turns HTTPS on; the log line then shows the https
  // scheme.
  auto service = start({{"tlsCert", certs.cert.string()}, {"tlsKey", certs.key.string()}});
  ASSERT_TRUE(testing::WaitForPort(port, 10s)) << service->Stderr();
  EXPECT_TRUE(service->WaitStderr("веб-интерфейс: https://127.0.0.1:" + std::to_string(port) + "\n", 5s));

  // --cacert makes curl verify the service's certificate against the test CA rather than skip
  // verification.
  auto state = curl({"--cacert", certs.ca.string(), url("https", "/api/state")});
  EXPECT_EQ(state->Wait(0s), 0) << state->Stderr();
  auto body = ParseJson(state->Stdout());
  EXPECT_TRUE(body && body->is_object()) << state->Stdout();

  // Answers that end the connection: ours after close_notify, and a refused
  // body whose rest still arrives while the connection closes.
  testing::WriteFile(tmp / "large", std::string(2'000'000, 'x'));
  struct Case {
    std::vector<std::string> args;
    std::string status;
  } cases[] = {
      {{"-H", "Connection: close", url("https", "/api/state")}, "200"},
      {{"--data-binary", "@" + (tmp / "large").string(), url("https", "/api/masters")}, "413"},
  };
  for (auto& c : cases) {
    // With the body sent to /dev/null and -w %{http_code}, stdout holds only the three-digit
    // status.
    c.args.insert(c.args.begin(), {"--cacert", certs.ca.string(), "-o", "/dev/null", "-w", "%{http_code}"});
    auto answer = curl(c.args);
    EXPECT_EQ(answer->Wait(0s), 0) << c.args.back() << ": " << answer->Stderr();
    EXPECT_EQ(answer->Stdout(), c.status) << c.args.back();
  }

  // Plain HTTP to the TLS port gets no HTTP answer: curl fails and reports the code 000.
  auto plain = curl({"-o", "/dev/null", "-w", "%{http_code}", url("http", "/api/state")});
  EXPECT_NE(plain->Wait(0s), 0);
  EXPECT_EQ(plain->Stdout(), "000");

  Process events({"curl", "-sS", "-N", "--cacert", certs.ca.string(), url("https", "/api/events")});
  // The first status frame comes 5 s after the stream opens.
  EXPECT_TRUE(events.WaitStdout("data: {\"type\":\"status\"", 10s)) << events.Stdout() << events.Stderr();

  // Under HTTPS the session cookie never travels in the clear.
  auto set = curl({"--cacert", certs.ca.string(), "-i", "-d", R"({"new":"свет-в-подъезде"})", url("https", "/api/password")});
  EXPECT_NE(set->Stdout().find("; HttpOnly; SameSite=Strict; Secure\r\n"), std::string::npos) << set->Stdout();
  // -u with an empty user name sends the new password as Basic credentials.
  auto web = curl({"--cacert", certs.ca.string(), "-u", ":свет-в-подъезде", url("https", "/api/web")});
  auto settings = ParseJson(web->Stdout());
  ASSERT_TRUE(settings) << web->Stdout();
  EXPECT_EQ((*settings)["https"], true);
  EXPECT_EQ((*settings)["tlsCert"], certs.cert.string());
  // Fields left out of a change keep their values: a script adding a name
  // does not turn HTTPS off at the next start.
  auto names = curl({"--cacert", certs.ca.string(), "-u", ":свет-в-подъезде", "-d", R"({"hosts":["switch.lan"]})",
                     url("https", "/api/web")});
  auto changed = ParseJson(names->Stdout());
  ASSERT_TRUE(changed) << names->Stdout();
  EXPECT_EQ((*changed)["hosts"], Json::array({"switch.lan"}));
  EXPECT_EQ((*changed)["tlsKey"], certs.key.string());
  EXPECT_FALSE(changed->contains("notice"));
}

TEST_F(HttpsTest, UnusableFilesEndTheStartWithStatus1) {
  // A second certificate set. Its key does not match the first certificate, which the key-mismatch
  // case needs.
  auto other = testing::MakeCertificates(tmp / "other", "IP:127.0.0.1");
  std::string missing = (tmp / "missing.pem").string();
  std::string cert = certs.cert.string();
  std::string key = certs.key.string();
  struct Case {
    Json web;
    std::string message;
  } cases[] = {
      {{{"tlsCert", missing}, {"tlsKey", key}},
       "веб-интерфейс: не удалось прочитать сертификат " + missing + ": нет такого файла или каталога"},
      {{{"tlsCert", cert}, {"tlsKey", missing}},
       "веб-интерфейс: не удалось прочитать ключ " + missing + ": нет такого файла или каталога"},
      {{{"tlsCert", key}, {"tlsKey", key}}, "веб-интерфейс: в файле " + key + " нет сертификата в формате PEM"},
      {{{"tlsCert", cert}, {"tlsKey", cert}},
       "веб-интерфейс: в файле " + cert + " нет закрытого ключа в формате PEM без пароля"},
      {{{"tlsCert", cert}, {"tlsKey", other.key.string()}},
       "веб-интерфейс: ключ " + other.key.string() + " не подходит к сертификату " + cert},
      {{{"tlsCert", "/dev/zero"}, {"tlsKey", key}},
       "веб-интерфейс: не удалось прочитать сертификат /dev/zero: это не обычный файл"},
      {{{"tlsCert", cert}}, "веб-интерфейс: для HTTPS нужны и сертификат, и ключ"},
      {{{"tlsKey", key}}, "веб-интерфейс: для HTTPS нужны и сертификат, и ключ"},
  };
  // Each broken setup must exit 1 with its message after the log prefix, hence the leading space.
  // It must never log an http or https address, so it never began serving.
  for (const auto& c : cases) {
    auto service = start(c.web);
    EXPECT_EQ(service->Wait(10s), 1) << c.web.dump();
    EXPECT_NE(service->Stderr().find(" " + c.message + "\n"), std::string::npos) << service->Stderr();
    EXPECT_EQ(service->Stderr().find("веб-интерфейс: http"), std::string::npos) << service->Stderr();
  }
}

}  // namespace
}  // namespace qzv
