// API calls to the web interface in this process, over loopback on one
// kept-alive connection, with 0, 50 and 150 event streams open beside them.
// GET /api/state only reads; POST /api/masters writes the settings file and
// sends a "log" and a "masters" event down every open stream, which a reader
// thread drains as browsers would.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "app/app.h"
#include "web/http_server.h"
#include "web/server.h"

namespace qzv::web {
namespace {

using namespace std::chrono_literals;

int connectLoopback(int port) {
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(sock);
    return -1;
  }
  return sock;
}

// The engine without a broker, its API on a free loopback port, and
// `streams` open event streams whose bytes a thread reads and throws away.
class Service {
 public:
  explicit Service(int streams) {
    char folder[] = "/tmp/qzv-bench-XXXXXX";
    dir_ = mkdtemp(folder);
    store_ = std::move(*config::Store::Open(dir_ + "/config.json"));
    engine_ = std::make_unique<app::App>(*store_);
    access_ = std::make_unique<Access>(*store_, "", false);
    web_ = std::make_unique<Server>(*engine_, *access_);
    // Every stream comes from 127.0.0.1, which the default limit would cap.
    http_ = std::make_unique<HttpServer>(web_->Handler(), HttpLimits{.connectionsPerClient = streams + 8});
    for (port_ = 0; port_ == 0;) port_ = freePort();
    serving_ = std::thread([this] { (void)http_->ListenAndServe("127.0.0.1:" + std::to_string(port_)); });
    while (probe() < 0) std::this_thread::sleep_for(10ms);
    for (int i = 0; i < streams; ++i) {
      int sock = connectLoopback(port_);
      std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
      (void)!send(sock, request.data(), request.size(), 0);
      streams_.push_back(pollfd{sock, POLLIN, 0});
    }
    draining_ = std::thread([this] { drain(); });
  }

  ~Service() {
    stop_ = true;
    draining_.join();
    for (const auto& s : streams_) close(s.fd);
    http_->Shutdown(5s);
    serving_.join();
    engine_.reset();
    std::filesystem::remove_all(dir_);
  }

  // A kept-alive connection without Nagle's delay, as browsers keep them;
  // else the body of a POST would wait 40 ms for the server's ACK.
  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", port_);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    return client;
  }

 private:
  static int freePort() {
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
    close(sock);
    return ntohs(addr.sin_port);
  }

  int probe() const {
    int sock = connectLoopback(port_);
    if (sock >= 0) close(sock);
    return sock;
  }

  void drain() {
    char sink[65536];
    while (!stop_) {
      if (poll(streams_.data(), streams_.size(), 50) <= 0) continue;
      for (const auto& s : streams_) {
        if (s.revents & POLLIN) (void)!recv(s.fd, sink, sizeof sink, 0);
      }
    }
  }

  std::string dir_;
  std::unique_ptr<config::Store> store_;
  std::unique_ptr<app::App> engine_;
  std::unique_ptr<Access> access_;
  std::unique_ptr<Server> web_;
  std::unique_ptr<HttpServer> http_;
  int port_ = 0;
  std::thread serving_;
  std::vector<pollfd> streams_;
  std::atomic<bool> stop_ = false;
  std::thread draining_;
};

void BM_GetState(benchmark::State& state) {
  Service service(static_cast<int>(state.range(0)));
  httplib::Client client = service.Client();
  for (auto _ : state) {
    auto res = client.Get("/api/state");
    if (!res || res->status != 200) state.SkipWithError("GET /api/state failed");
  }
}
BENCHMARK(BM_GetState)->Arg(0)->Arg(50)->Arg(150)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_SaveMaster(benchmark::State& state) {
  Service service(static_cast<int>(state.range(0)));
  httplib::Client client = service.Client();
  const std::string master = R"({"id":"ms-1","name":"Весь свет","loads":["relay_1","relay_2"]})";
  for (auto _ : state) {
    auto res = client.Post("/api/masters", master, "application/json");
    if (!res || res->status != 200) state.SkipWithError("POST /api/masters failed");
  }
}
BENCHMARK(BM_SaveMaster)->Arg(0)->Arg(50)->Arg(150)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qzv::web
