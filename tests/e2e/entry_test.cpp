// The service binary as an operator runs it: command line, settings file,
// web address, signals and exit statuses.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "support/net.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace qzv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BuiltBinary;
using testing::Process;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Every help and error output begins with this usage header, placed right after any error message;
// the prefix check in CommandLineErrorsAndHelp relies on it.
const std::string kUsageStart = "Использование: qzv-masterswitch";

class EntryTest : public ::testing::Test {
 protected:
  // HOME points into the temp folder, so anything the binary keeps under the home directory stays
  // inside tmp.
  Process start(std::vector<std::string> args) {
    args.insert(args.begin(), BuiltBinary("qzv-masterswitch"));
    return Process(std::move(args), {.env = {{"HOME", home.string()}}});
  }
  // Starts the service on a free loopback port and waits until it serves.
  std::unique_ptr<Process> startServing(int port, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {BuiltBinary("qzv-masterswitch"), "-config", configPath.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto p = std::make_unique<Process>(args, Process::Options{.env = {{"HOME", home.string()}}});
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions that return
    // void.
    EXPECT_TRUE(testing::WaitForPort(port, 10s)) << p->Stderr();
    return p;
  }

  TempDir tmp;
  fs::path home = tmp / "home";
  fs::path configPath = tmp / "etc" / "config.json";
};

TEST_F(EntryTest, VersionPrintsOneLineAndTouchesNothing) {
  // blocker is a plain file, so a config path under it can be neither read nor created. -version
  // must still exit 0, which shows it never touches the settings.
  WriteFile(tmp / "blocker", "x");
  for (const char* version : {"-version", "--version", "-version=true"}) {
    Process p = start({version, "-config", (tmp / "blocker" / "config.json").string()});
    EXPECT_EQ(p.Wait(10s), 0);
    EXPECT_EQ(p.Stdout(), "qzv-masterswitch 1.2.1 (сборка 2026-08-29T10:48:26Z)\n");
    EXPECT_EQ(p.Stderr(), "");
  }
  // The default home was never created, and tmp still lists blocker first.
  EXPECT_FALSE(fs::exists(home));
  EXPECT_EQ(fs::directory_iterator(tmp.path())->path().filename(), "blocker");
}

TEST_F(EntryTest, CommandLineErrorsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"-h"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"-nope"}, 2, "неизвестный параметр: -nope\n"},
      {{"-conf", "x"}, 2, "неизвестный параметр: -conf\n"},
      {{"-config"}, 2, "параметру нужно значение: -config\n"},
      {{"-version=yes"}, 2, "некорректное значение параметра: -version=yes\n"},
      {{"-h=1"}, 2, "параметр не принимает значение: -h=1\n"},
  };
  // Help (-h, --help) exits 0 with the usage alone. Each malformed option exits 2 with one message
  // line followed by the same usage, which names all three options.
  for (const auto& c : cases) {
    Process p = start(c.args);
    EXPECT_EQ(p.Wait(10s), c.status) << c.args[0];
    // The comparison takes only the first message-plus-header bytes. For -nope, stderr must begin
    // with the unknown-option line and then the usage header. For help, message is empty and
    // stderr must begin with the header itself.
    EXPECT_EQ(p.Stderr().substr(0, c.message.size() + kUsageStart.size()), c.message + kUsageStart) << c.args[0];
    EXPECT_NE(p.Stderr().find("путь к config.json (по умолчанию системный)"), std::string::npos);
    EXPECT_NE(p.Stderr().find("адрес веб-интерфейса, например :8477"), std::string::npos);
    EXPECT_NE(p.Stderr().find("показать версию и выйти"), std::string::npos);
  }
  // No case, error or help, may create the settings file.
  EXPECT_FALSE(fs::exists(configPath));
}

TEST_F(EntryTest, AddrOptionIsStoredAndUsedOnTheNextStart) {
  int port = testing::FreePort();
  std::string addr = "127.0.0.1:" + std::to_string(port);
  {
    auto p = startServing(port, {"-addr", addr});
    EXPECT_TRUE(p->WaitStderr("веб-интерфейс: http://" + addr + "\n", 5s));
    p->Signal(SIGINT);
    EXPECT_EQ(p->Wait(10s), 0);
  }
  // The first start with -addr writes the address into the settings as webAddr and creates a
  // 32-byte secret.key next to config.json.
  EXPECT_NE(ReadFile(configPath).find("\"webAddr\": \"" + addr + "\""), std::string::npos);
  EXPECT_EQ(fs::file_size(configPath.parent_path() / "secret.key"), 32u);

  std::string before = ReadFile(configPath);
  // Later starts, with no -addr or with a blank one, still serve on the stored port, because
  // startServing waits for it. The file stays byte-for-byte the same.
  for (std::vector<std::string> addrOption : {std::vector<std::string>{}, {"-addr", "   "}}) {
    auto p = startServing(port, addrOption);
    p->Signal(SIGTERM);
    EXPECT_EQ(p->Wait(10s), 0);
    EXPECT_EQ(ReadFile(configPath), before);
  }
}

// Each signal gets a fresh port. The ":port" form, with no host, is logged as localhost.
TEST_F(EntryTest, LogsTheWebAddressAndStopsAtOnceOnEitherSignal) {
  for (int signo : {SIGINT, SIGTERM}) {
    int port = testing::FreePort();
    auto p = startServing(port, {"-addr", ":" + std::to_string(port)});
    p->Signal(signo);
    // Without an open connection nothing holds the shutdown: well inside its 5-second bound.
    EXPECT_EQ(p->Wait(3s), 0) << signo;
    // regex_match must cover all of stderr. Exactly these two timestamped lines are allowed, so
    // anything else logged fails the test.
    std::regex expected(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d веб-интерфейс: http://localhost:)" + std::to_string(port) +
                        R"(\n\d{4}/\d\d/\d\d \d\d:\d\d:\d\d остановка…\n)");
    EXPECT_TRUE(std::regex_match(p->Stderr(), expected)) << p->Stderr();
  }
}

// The first instance holds the port, so the second instance fails to bind it and exits 1 with the
// bind error.
TEST_F(EntryTest, PortAlreadyInUseEndsWithStatus1) {
  int port = testing::FreePort();
  auto first = startServing(port, {"-addr", "127.0.0.1:" + std::to_string(port)});
  // Settings of its own: those of the first are taken while it runs.
  Process second = start({"-config", (tmp / "other" / "config.json").string(), "-addr",
                          "127.0.0.1:" + std::to_string(port)});
  EXPECT_EQ(second.Wait(10s), 1);
  EXPECT_NE(second.Stderr().find(" http: не удалось занять адрес 127.0.0.1:" + std::to_string(port) +
                                 ": адрес уже используется\n"),
            std::string::npos)
      << second.Stderr();
}

// The port is given as a JSON string. The binary exits 1, names the field mqtt.port, and leaves
// the file exactly as written.
TEST_F(EntryTest, UnusableSettingsEndWithStatus1AndLeaveTheFileAlone) {
  fs::create_directories(configPath.parent_path());
  WriteFile(configPath, R"({"mqtt":{"port":"1883"}})");
  Process damaged = start({"-config", configPath.string()});
  EXPECT_EQ(damaged.Wait(10s), 1);
  EXPECT_NE(damaged.Stderr().find(" конфигурация: повреждён " + configPath.string() + ": поле «mqtt.port»"),
            std::string::npos)
      << damaged.Stderr();
  EXPECT_EQ(ReadFile(configPath), R"({"mqtt":{"port":"1883"}})");

  // A plain file used as a folder along the path makes creating the settings folder fail, which
  // also exits 1.
  WriteFile(tmp / "blocker", "x");
  Process noFolder = start({"-config", (tmp / "blocker" / "sub" / "config.json").string()});
  EXPECT_EQ(noFolder.Wait(10s), 1);
  EXPECT_NE(noFolder.Stderr().find(" конфигурация: не удалось создать каталог конфигурации: "), std::string::npos)
      << noFolder.Stderr();
}

// The connection stays open after one complete request and answer. Shutdown must not wait on it
// the way it waits on an unfinished request.
TEST_F(EntryTest, ShutdownClosesIdleKeptAliveConnections) {
  int port = testing::FreePort();
  auto p = startServing(port, {"-addr", "127.0.0.1:" + std::to_string(port)});
  int sock = testing::ConnectLoopback(port);
  ASSERT_GE(sock, 0);
  std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(send(sock, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  char answer[512];
  // One recv of up to 512 bytes only proves that an answer started to arrive; the body is not
  // read.
  ASSERT_GT(recv(sock, answer, sizeof answer, 0), 0);
  p->Signal(SIGTERM);
  // Well inside the 5-second bound that a request in progress would use up.
  EXPECT_EQ(p->Wait(3s), 0);
  close(sock);
}

TEST_F(EntryTest, ShutdownWaitsForAnOpenConnectionAtMostFiveSeconds) {
  int port = testing::FreePort();
  auto p = startServing(port, {"-addr", "127.0.0.1:" + std::to_string(port)});
  // A request whose header never ends keeps its connection busy past the deadline.
  int sock = testing::ConnectLoopback(port);
  ASSERT_GE(sock, 0);
  // 16 is the length of the request line. No blank line follows, so the header stays unfinished.
  ASSERT_EQ(send(sock, "GET / HTTP/1.1\r\n", 16, 0), 16);
  // The pause lets the server accept the connection and start reading before the signal arrives.
  std::this_thread::sleep_for(200ms);
  auto signalled = std::chrono::steady_clock::now();
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(15s), 0);
  // At least 4 s went by, which is near the 5-second bound. With the 15 s wait this shows shutdown
  // waited, and then gave up on the connection.
  EXPECT_GE(std::chrono::steady_clock::now() - signalled, 4s);
  close(sock);
}

}  // namespace
}  // namespace qzv
