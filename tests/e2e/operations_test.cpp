// The service as an operator's tools meet it: systemd's notification socket
// and watchdog, the journal's stream, and GET /api/health, against the real
// binary and a real broker.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "live_service.h"
#include "support/net.h"

namespace qzv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// systemd's end of NOTIFY_SOCKET: an AF_UNIX datagram socket in a folder of
// the test's own, keeping every notification with the time it came.
class NotifySocket {
 public:
  NotifySocket() : path_((dir_ / "notify").string()) {
    sock_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (sock_ < 0 || bind(sock_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot bind " + path_);
    }
  }
  ~NotifySocket() { close(sock_); }

  const std::string& path() const { return path_; }

  // Waits for a notification `wanted` accepts, received before or now.
  bool WaitFor(const std::function<bool(const std::string&)>& wanted, std::chrono::milliseconds timeout) {
    Clock::time_point until = Clock::now() + timeout;
    for (size_t seen = 0;; ++seen) {
      while (seen == received_.size()) {
        if (Clock::now() >= until || !receiveOne(leftUntil(until))) return false;
      }
      if (wanted(received_[seen].text)) return true;
    }
  }
  bool WaitFor(const std::string& exact, std::chrono::milliseconds timeout) {
    return WaitFor([&](const std::string& text) { return text == exact; }, timeout);
  }

  // Receives for `window` and counts the notifications equal to `exact` that came in it.
  int CountDuring(std::chrono::milliseconds window, const std::string& exact) {
    while (receiveOne(0ms)) {
    }  // what waited in the socket came before the window
    Clock::time_point from = Clock::now(), until = from + window;
    while (Clock::now() < until) receiveOne(leftUntil(until));
    int count = 0;
    for (const auto& n : received_) count += n.at >= from && n.at < until && n.text == exact;
    return count;
  }

  // The STATUS= texts in the order they came.
  std::vector<std::string> Statuses() const {
    std::vector<std::string> statuses;
    for (const auto& n : received_) {
      if (n.text.starts_with("STATUS=")) statuses.push_back(n.text.substr(7));
    }
    return statuses;
  }

 private:
  struct Notification {
    Clock::time_point at;
    std::string text;
  };

  static std::chrono::milliseconds leftUntil(Clock::time_point until) {
    return std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
  }

  // One datagram, within `timeout`; false when none came.
  bool receiveOne(std::chrono::milliseconds timeout) {
    pollfd p{sock_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buf[4096];
    ssize_t n = recv(sock_, buf, sizeof buf, 0);
    if (n < 0) return false;
    received_.push_back({Clock::now(), std::string(buf, static_cast<size_t>(n))});
    return true;
  }

  testing::TempDir dir_;
  std::string path_;
  int sock_ = -1;
  std::vector<Notification> received_;
};

TEST(Systemd, IsToldOfReadinessStatusLivenessAndTheStop) {
  NotifySocket systemd;
  // A watchdog of one second: a keep-alive every half second.
  testing::LiveService live({{"NOTIFY_SOCKET", systemd.path()}, {"WATCHDOG_USEC", "1000000"}});
  const std::string broker = "127.0.0.1:" + std::to_string(live.brokerPort());
  EXPECT_TRUE(systemd.WaitFor("READY=1", 5s));
  EXPECT_TRUE(systemd.WaitFor("STATUS=Подключено к брокеру " + broker + ", устройств 9", 5s));
  // About 6; a busy machine may delay one, but never doubles the rate.
  int pings = systemd.CountDuring(3s, "WATCHDOG=1");
  EXPECT_GE(pings, 4);
  EXPECT_LE(pings, 8);

  live.broker().Stop();
  EXPECT_TRUE(systemd.WaitFor(
      [&](const std::string& text) { return text.starts_with("STATUS=Подключение к брокеру " + broker + "…"); }, 20s));
  // A missing broker is no hung service.
  EXPECT_GE(systemd.CountDuring(2s, "WATCHDOG=1"), 2);

  live.service().Signal(SIGTERM);
  EXPECT_TRUE(systemd.WaitFor("STOPPING=1", 10s));
  EXPECT_EQ(live.service().Wait(10s), 0);
  std::vector<std::string> statuses = systemd.Statuses();
  for (size_t i = 1; i < statuses.size(); ++i) EXPECT_NE(statuses[i], statuses[i - 1]) << "sent again unchanged";
}

// Runs the service without a broker until it serves, stops it, and returns its standard error.
std::string stderrOfARun(bool underJournal) {
  testing::TempDir dir;
  int port = testing::FreePort();
  testing::WriteFile(dir / "config.json", R"({"webAddr": "127.0.0.1:)" + std::to_string(port) + "\"}");
  std::vector<std::string> service =
      testing::WithEmulator({testing::BuiltBinary("qzv-masterswitch"), "-config", (dir / "config.json").string()});
  std::vector<std::string> argv = service;
  if (underJournal) {
    // As systemd does: the variable names standard error's device and inode.
    argv = {"sh", "-c", "export JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) && exec \"$@\"", "sh"};
    argv.insert(argv.end(), service.begin(), service.end());
  }
  testing::Process process(argv, {.env = {{"HOME", (dir / "home").string()}}, .unsetEnv = {"JOURNAL_STREAM"}});
  EXPECT_TRUE(testing::WaitForPort(port, 10s)) << process.Stderr();
  process.Signal(SIGTERM);
  EXPECT_EQ(process.Wait(10s), 0);
  return process.Stderr();
}

std::vector<std::string> linesStartingWith(const std::string& text, char first) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(first)) lines.push_back(line);
  }
  return lines;
}

TEST(Journal, GetsTheActivityLogWithPrioritiesOnlyWhenStandardErrorIsItsStream) {
  std::vector<std::string> journal = linesStartingWith(stderrOfARun(true), '<');
  ASSERT_GE(journal.size(), 3u);
  EXPECT_TRUE(journal[0].starts_with("<6>QZV Master Switch ")) << journal[0];
  EXPECT_TRUE(journal[1].starts_with("<6>Конфигурация: ")) << journal[1];
  EXPECT_EQ(journal[2], "<4>Брокер не настроен — откройте раздел «Подключение»");

  std::string plain = stderrOfARun(false);
  EXPECT_TRUE(linesStartingWith(plain, '<').empty()) << plain;
  EXPECT_EQ(plain.find("Брокер не настроен"), std::string::npos) << plain;
  EXPECT_NE(plain.find("веб-интерфейс: http://127.0.0.1:"), std::string::npos) << plain;
}

TEST(Health, IsOkWithTheBrokerAndDegradedWithoutIt) {
  testing::LiveService live;
  testing::EventStream stream(live.port());
  ASSERT_EQ(stream.WaitOpen(5s), 200);

  testing::Reply up = live.Get("/api/health");
  EXPECT_EQ(up.status, 200) << up.body;
  Json health = up.Body();
  EXPECT_EQ(health["status"], "ok");
  EXPECT_EQ(health["broker"], live.Get("/api/state").Body()["status"]);
  ASSERT_TRUE(health["lastMessageAgoMs"].is_number_integer()) << up.body;
  EXPECT_GE(health["lastMessageAgoMs"].get<int64_t>(), 0);
  EXPECT_TRUE(health["deliveryQueue"].is_number_unsigned());
  EXPECT_EQ(health["streams"], 1);
  EXPECT_LT(health["uptimeS"].get<int64_t>(), 120);
  EXPECT_FALSE(health.contains("stalled"));

  live.broker().Stop();
  testing::Reply down;
  for (auto until = Clock::now() + 20s; Clock::now() < until; std::this_thread::sleep_for(100ms)) {
    down = live.Get("/api/health");
    if (down.Body()["broker"]["state"] != "connected") break;
  }
  EXPECT_EQ(down.status, 200) << down.body;
  EXPECT_EQ(down.Body()["status"], "degraded");
  EXPECT_NE(down.Body()["broker"]["state"], "connected");
}

}  // namespace
}  // namespace qzv
