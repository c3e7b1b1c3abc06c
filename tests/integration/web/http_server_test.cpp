// The web interface's HTTP server in this process, on a real loopback port,
// in front of a real engine without a broker: body framing and limits, the
// header time limit, the connection limits, streams without threads and the
// shutdown.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "support/certificates.h"
#include "support/net.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "web/http_server.h"
#include "web/server.h"

namespace qzv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kMaster = R"({"name":"Свет в холле","loads":["relay_1"]})";
const std::string kTooLarge = R"({"error":"тело запроса больше 1 МиБ"})";

// A POST of `body` to /api/masters with the given framing headers.
std::string post(const std::string& framing, const std::string& body) {
  return "POST /api/masters HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + framing + "\r\n" + body;
}

std::string chunked(const std::string& body, size_t chunkSize) {
  std::string out;
  for (size_t at = 0; at < body.size(); at += chunkSize) {
    std::string chunk = body.substr(at, chunkSize);
    char size[32];
    std::snprintf(size, sizeof size, "%zx", chunk.size());
    out += std::string(size) + (at == 0 ? ";note=first" : "") + "\r\n" + chunk + "\r\n";
  }
  return out + "0\r\nX-Trailer: yes\r\n\r\n";
}

// A master whose body is exactly `size` bytes long.
std::string masterOfSize(size_t size) {
  std::string head = R"({"name":"Свет в холле","loads":["relay_1"],"pad":")";
  return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

class HttpServerTest : public ::testing::Test {
 protected:
  virtual web::HttpLimits limits() const { return {}; }
  virtual std::shared_ptr<const web::TlsIdentity> tls() { return nullptr; }

  void SetUp() override {
    auto opened = config::Store::Open((tmp / "config.json").string());
    ASSERT_TRUE(opened) << opened.error().text;
    store = std::move(*opened);
    engine = std::make_unique<app::App>(*store);
    access = std::make_unique<web::Access>(*store, "", false);
    web = std::make_unique<web::Server>(*engine, *access);
    server = std::make_unique<web::HttpServer>(web->Handler(), limits(), [this](const std::string& text) {
      std::lock_guard lock(noticesMu);
      notices.push_back(text);
    }, tls());
    serving = std::thread([this] { EXPECT_TRUE(server->ListenAndServe("127.0.0.1:" + std::to_string(port))); });
    ASSERT_TRUE(testing::WaitForPort(port, 10s));
  }

  void TearDown() override {
    for (int sock : sockets) close(sock);
    EXPECT_TRUE(server->Shutdown(10s));
    serving.join();
  }

  int connect(const std::string& source = "127.0.0.1") {
    int sock = testing::ConnectLoopbackFrom(port, source);
    EXPECT_GE(sock, 0);
    sockets.push_back(sock);
    return sock;
  }

  std::vector<std::string> noticesSoFar() {
    std::lock_guard lock(noticesMu);
    return notices;
  }

  // Sends `request` on a fresh connection and reads until the server closes it.
  std::string exchange(const std::string& request) {
    int sock = connect();
    EXPECT_TRUE(testing::SendAll(sock, request));
    bool closed = false;
    std::string answer = testing::ReadUntilClosed(sock, 10s, closed);
    EXPECT_TRUE(closed) << answer;
    return answer;
  }

  testing::TempDir tmp;
  std::unique_ptr<config::Store> store;
  std::unique_ptr<app::App> engine;
  std::unique_ptr<web::Access> access;
  std::unique_ptr<web::Server> web;
  std::unique_ptr<web::HttpServer> server;
  int port = testing::FreePort();
  std::thread serving;
  std::vector<int> sockets;
  std::mutex noticesMu;
  std::vector<std::string> notices;
};

TEST_F(HttpServerTest, BodiesReachTheHandlerWholeInEitherFraming) {
  std::string largest = masterOfSize(web::kMaxBodyBytes);
  struct Case {
    const char* name;
    std::string request;
  } cases[] = {
      {"length", post("Content-Length: " + std::to_string(kMaster.size()) + "\r\n", kMaster)},
      {"chunked", post("Transfer-Encoding: chunked\r\n", chunked(kMaster, 7))},
      {"largest", post("Content-Length: " + std::to_string(largest.size()) + "\r\n", largest)},
      {"largest chunked", post("Transfer-Encoding: chunked\r\n", chunked(largest, 100000))},
  };
  for (const auto& c : cases) {
    std::string answer = exchange(c.request);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << c.name << ": " << answer.substr(0, 300);
    EXPECT_NE(answer.find("Свет в холле"), std::string::npos) << c.name;
  }
}

TEST_F(HttpServerTest, ContinueIsSentOnlyForABodyThatWillBeRead) {
  int sock = connect();
  ASSERT_TRUE(testing::SendAll(sock, post("Expect: 100-continue\r\nContent-Length: " + std::to_string(kMaster.size()) +
                                              "\r\n",
                                          "")));
  bool closed = false;
  EXPECT_EQ(testing::ReadUntilClosed(sock, 2s, closed), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(testing::SendAll(sock, kMaster));
  std::string answer = testing::ReadUntilClosed(sock, 10s, closed);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;

  answer = exchange(post("Expect: 100-continue\r\nContent-Length: 2000000\r\n", ""));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 Payload Too Large\r\n")) << answer;
}

TEST_F(HttpServerTest, BodiesOverTheLimitAreRefusedUnreadAndEndTheConnection) {
  std::string overLimit = masterOfSize(web::kMaxBodyBytes + 1);
  struct Case {
    const char* name;
    std::string request;
  } cases[] = {
      // Without Connection: close, so that ending the connection is the server's own doing.
      {"declared", "POST /api/masters HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2000000000\r\n\r\n"},
      {"declared, partly sent", "POST /api/masters HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2000000\r\n\r\n" +
                                    std::string(500000, 'x')},
      {"one byte over", "POST /api/masters HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                            std::to_string(overLimit.size()) + "\r\n\r\n" + overLimit},
      {"chunked", "POST /api/masters HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
                      chunked(overLimit, 300000)},
  };
  for (const auto& c : cases) {
    std::string answer = exchange(c.request);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 Payload Too Large\r\n")) << c.name << ": " << answer.substr(0, 300);
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << c.name;
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + kTooLarge + "\n")) << c.name;
  }
  EXPECT_TRUE(engine->Masters().empty());
}

// Window: a header trickling in one byte every 2 s is cut off when its 10 s
// are up; we accept 8 to 16 s. Without an absolute limit it would last as
// long as the client likes (the test gives up at 30 s).
TEST_F(HttpServerTest, AHeaderMustArriveWithinTenSeconds) {
  int sock = connect();
  auto start = Clock::now();
  std::string request = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
  bool closed = false;
  std::string answer;
  while (!closed && Clock::now() - start < 30s) {
    if (!testing::SendAll(sock, request.substr(0, 1))) break;
    request = request.size() > 1 ? request.substr(1) : "y";
    answer += testing::ReadUntilClosed(sock, 2s, closed);
  }
  auto lasted = Clock::now() - start;
  EXPECT_TRUE(closed);
  EXPECT_GE(lasted, 8s);
  EXPECT_LE(lasted, 16s);
  EXPECT_TRUE(answer.empty() || answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << answer;
}

TEST_F(HttpServerTest, ConnectionsBeyondTheCapAreClosedAtOnce) {
  // Lets the connection WaitForPort made end before counting.
  std::this_thread::sleep_for(300ms);
  std::vector<int> idle;
  for (int i = 0; i < web::HttpLimits{}.connectionsPerClient; ++i) idle.push_back(connect());
  int refused = connect();
  bool closed = false;
  EXPECT_EQ(testing::ReadUntilClosed(refused, 5s, closed), "");
  EXPECT_TRUE(closed);
  for (int sock : idle) {
    pollfd p{sock, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "an admitted connection was closed";
  }

  // One place freed is one connection served again.
  close(idle.back());
  sockets.erase(std::find(sockets.begin(), sockets.end(), idle.back()));
  std::string answer;
  for (auto until = Clock::now() + 5s; !answer.starts_with("HTTP/1.1 200") && Clock::now() < until;) {
    answer = exchange("GET /app.css HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  }
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
}

TEST_F(HttpServerTest, HeadOfTheStreamAndEscapedPathsAnswerAsGetWould) {
  struct Case {
    const char* request;
    const char* status;
    const char* present;
    const char* absent;
  } cases[] = {
      {"HEAD /api/events", "HTTP/1.1 200 OK\r\n", "\r\nTransfer-Encoding: chunked\r\n", "Content-Length"},
      {"HEAD /app.css", "HTTP/1.1 200 OK\r\n", "\r\nContent-Length: ", "Transfer-Encoding"},
      {"GET /api/st%61te", "HTTP/1.1 200 OK\r\n", "\"status\"", "page not found"},
      {"GET /app%2Ecss?v=2", "HTTP/1.1 200 OK\r\n", "text/css", "page not found"},
      {"GET /app.css%", "HTTP/1.1 404 Not Found\r\n", "404 page not found", "text/css"},
  };
  for (const auto& c : cases) {
    std::string answer = exchange(std::string(c.request) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(answer.starts_with(c.status)) << c.request << ": " << answer.substr(0, 200);
    EXPECT_NE(answer.find(c.present), std::string::npos) << c.request;
    EXPECT_EQ(answer.find(c.absent), std::string::npos) << c.request;
  }
}

// A client that asks for a large answer and never reads it is cut once its
// time is up. Window: the limit is 0.5 s; the test waits 5 s.
TEST(HttpServerLimits, AnAnswerNobodyReadsIsCut) {
  web::HttpServer server([](const web::Request&, web::Response& res) { res.Body = std::string(64 << 20, 'x'); },
                         web::HttpLimits{.answer = 500ms});
  int port = testing::FreePort();
  std::thread serving([&] { EXPECT_TRUE(server.ListenAndServe("127.0.0.1:" + std::to_string(port))); });
  ASSERT_TRUE(testing::WaitForPort(port, 10s));
  int sock = testing::ConnectLoopback(port);
  ASSERT_TRUE(testing::SendAll(sock, "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  auto until = Clock::now() + 5s;
  while (server.Refusals().slowReader == 0 && Clock::now() < until) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server.Refusals().slowReader, 1u);
  close(sock);
  EXPECT_TRUE(server.Shutdown(5s));
  serving.join();
}

TEST_F(HttpServerTest, TheAcceptLoopAnswersAProbeWhileServingAndAtOnceAfterShutdown) {
  std::promise<void> serving;
  server->Probe([&] { serving.set_value(); });
  EXPECT_EQ(serving.get_future().wait_for(5s), std::future_status::ready);
  ASSERT_TRUE(server->Shutdown(5s));
  bool answered = false;
  server->Probe([&] { answered = true; });
  EXPECT_TRUE(answered);
}

TEST_F(HttpServerTest, ShutdownEndsWaitingConnectionsAndWaitsForAStream) {
  int fresh = connect();
  int keptAlive = connect();
  ASSERT_TRUE(testing::SendAll(keptAlive, "GET /app.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  int stream = connect();
  ASSERT_TRUE(testing::SendAll(stream, "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  bool closed = false;
  EXPECT_NE(testing::ReadUntilClosed(keptAlive, 1s, closed).find("200 OK"), std::string::npos);
  EXPECT_NE(testing::ReadUntilClosed(stream, 1s, closed).find("text/event-stream"), std::string::npos);

  EXPECT_FALSE(server->Shutdown(1500ms));
  for (int sock : {fresh, keptAlive}) {
    testing::ReadUntilClosed(sock, 1s, closed);
    EXPECT_TRUE(closed);
  }
  testing::ReadUntilClosed(stream, 100ms, closed);
  EXPECT_FALSE(closed) << "the stream must stay open while the shutdown waits";

  // A client that goes away ends its stream's thread, which ends the wait.
  close(stream);
  sockets.erase(std::find(sockets.begin(), sockets.end(), stream));
  EXPECT_TRUE(server->Shutdown(5s));
}

}  // namespace
}  // namespace qzv

namespace qzv {
namespace {

// Fibers of the current process: connection handling must not add any.
int threadCount() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                        std::filesystem::directory_iterator()));
}

// What arrives on `sock` until it holds `needle` or `timeout` passes.
std::string readUntilFound(int sock, const std::string& needle, std::chrono::milliseconds timeout) {
  std::string got;
  for (auto until = Clock::now() + timeout; got.find(needle) == std::string::npos && Clock::now() < until;) {
    pollfd p{sock, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t n = recv(sock, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

TEST_F(HttpServerTest, OpenStreamsCostNoThreads) {
  // A first stream brings up whatever the libraries start on first use (the
  // thread sanitizer's own, say); the next hundred must add nothing.
  int first = connect();
  ASSERT_TRUE(testing::SendAll(first, "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_NE(readUntilFound(first, "\r\n\r\n", 5s).find("text/event-stream"), std::string::npos);
  int before = threadCount();
  std::vector<int> streams;
  for (int i = 0; i < 100; ++i) {
    // Spread over addresses, as the default limit is per address.
    int sock = connect("127.0.0." + std::to_string(10 + i / 25));
    ASSERT_TRUE(testing::SendAll(sock, "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    streams.push_back(sock);
  }
  for (int sock : streams) {
    std::string head = readUntilFound(sock, "\r\n\r\n", 5s);
    ASSERT_NE(head.find("text/event-stream"), std::string::npos) << head;
  }
  EXPECT_LE(threadCount(), before);

  engine->hub().Log(LogLevel::Info, "всем потокам");
  for (int sock : streams) EXPECT_NE(readUntilFound(sock, "всем потокам", 5s).find("всем потокам"), std::string::npos);
}

// Waits up to a second for `count` to reach `expected`: a client can see its
// connection closed a moment before the server has counted why.
bool countReaches(const std::atomic<uint64_t>& count, uint64_t expected) {
  for (auto until = Clock::now() + 1s; count < expected && Clock::now() < until;) std::this_thread::sleep_for(10ms);
  return count == expected;
}

// Short limits, so that cutting slow clients takes a fraction of a second.
class TightLimitsTest : public HttpServerTest {
 protected:
  web::HttpLimits limits() const override {
    return {.connectionsPerClient = 2,
            .connections = 3,
            .firstByte = 300ms,
            .header = 600ms,
            .keepAlive = 300ms,
            .body = 600ms,
            .answer = 600ms};
  }
};

// Windows: a silent connection is cut at 0.3 s and a trickled header at
// 0.6 s after connecting; the test waits 2 s for each.
TEST_F(TightLimitsTest, SlowAndSurplusClientsAreCutCountedAndNamedOnceAMinute) {
  std::this_thread::sleep_for(300ms);  // the connection WaitForPort made ends
  const auto& refusals = server->Refusals();
  uint64_t cutBefore = refusals.noRequest;

  int silent = connect();
  int trickling = connect();
  ASSERT_TRUE(testing::SendAll(trickling, "GET /api/state HTTP/1.1\r\n"));
  for (int i = 0; i < 2; ++i) {
    int surplus = connect();
    bool closed = false;
    EXPECT_EQ(testing::ReadUntilClosed(surplus, 1s, closed), "");
    EXPECT_TRUE(closed) << "a third connection from one address must be closed at once";
  }
  int other = connect("127.0.0.2");
  int overTotal = connect("127.0.0.3");
  bool closed = false;
  testing::ReadUntilClosed(overTotal, 1s, closed);
  EXPECT_TRUE(closed) << "a fourth connection in all must be closed at once";

  for (int sock : {silent, trickling, other}) {
    std::this_thread::sleep_for(100ms);
    (void)testing::SendAll(trickling, "X-Slow: y\r\n");
    testing::ReadUntilClosed(sock, 2s, closed);
    EXPECT_TRUE(closed);
  }
  EXPECT_EQ(refusals.overClientLimit, 2u);
  EXPECT_EQ(refusals.overTotalLimit, 1u);
  EXPECT_TRUE(countReaches(refusals.slowHeader, 1));
  EXPECT_TRUE(countReaches(refusals.noRequest, cutBefore + 2)) << refusals.noRequest;

  // Named once per address and minute; silent connections only counted.
  std::vector<std::string> named = noticesSoFar();
  ASSERT_EQ(named.size(), 2u) << ::testing::PrintToString(named);
  EXPECT_EQ(named[0], "веб-интерфейс: с адреса 127.0.0.1 открыто предельное число соединений (2), новые закрываются");
  EXPECT_EQ(named[1], "веб-интерфейс: открыто предельное число соединений (3), новое с адреса 127.0.0.3 закрыто");
}

// Window: the body trickles a byte every 100 ms and is cut 0.6 s after its
// header; the test waits 3 s.
TEST_F(TightLimitsTest, ABodyMustArriveWithinItsLimit) {
  int sock = connect();
  ASSERT_TRUE(testing::SendAll(sock, post("Content-Length: " + std::to_string(kMaster.size()) + "\r\n", "")));
  bool closed = false;
  std::string answer;
  for (size_t sent = 0; !closed && sent < kMaster.size(); ++sent) {
    if (!testing::SendAll(sock, kMaster.substr(sent, 1))) break;
    answer += testing::ReadUntilClosed(sock, 100ms, closed);
  }
  answer += testing::ReadUntilClosed(sock, 3s, closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(answer, "");
  EXPECT_TRUE(countReaches(server->Refusals().slowBody, 1));
  EXPECT_TRUE(engine->Masters().empty());
}

TEST_F(TightLimitsTest, AKeptAliveConnectionIsClosedWhenIdle) {
  int sock = connect();
  ASSERT_TRUE(testing::SendAll(sock, "GET /app.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  bool closed = false;
  auto start = Clock::now();
  std::string answer = testing::ReadUntilClosed(sock, 3s, closed);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer.substr(0, 200);
  EXPECT_NE(answer.find("\r\nKeep-Alive: timeout=1, max=1000\r\n"), std::string::npos);
  EXPECT_TRUE(closed);
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_TRUE(countReaches(server->Refusals().idleClosed, 1));
}

// The same limits over HTTPS.
class TightTlsTest : public TightLimitsTest {
 protected:
  std::shared_ptr<const web::TlsIdentity> tls() override {
    certs = testing::MakeCertificates(tmp / "tls", "IP:127.0.0.1");
    auto identity = web::LoadTlsIdentity(certs.cert.string(), certs.key.string());
    EXPECT_TRUE(identity) << identity.error().text;
    return identity ? *identity : nullptr;
  }

  testing::Certificates certs;
};

// Windows as above. A client silent before or after the handshake is cut as
// a silent plain one is; a handshake that stalls is cut with the header's time.
TEST_F(TightTlsTest, HandshakesKeepTheLimitsOfAFirstRequest) {
  std::this_thread::sleep_for(300ms);  // the connection WaitForPort made ends
  const auto& refusals = server->Refusals();
  uint64_t cutBefore = refusals.noRequest;

  int silent = connect("127.0.0.2");
  int stalled = connect();
  ASSERT_TRUE(testing::SendAll(stalled, std::string("\x16\x03\x01\x02\x00\x01", 6)));  // a hello's first bytes
  testing::Process handshook({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-CAfile",
                              certs.ca.string(), "-verify_return_error", "-quiet"});
  bool closed = false;
  for (int sock : {silent, stalled}) {
    testing::ReadUntilClosed(sock, 2s, closed);
    EXPECT_TRUE(closed);
  }
  EXPECT_TRUE(handshook.Wait(2s)) << "the server must close a connection that sends nothing after its handshake";
  EXPECT_NE(handshook.Stderr().find("verify return:1"), std::string::npos) << handshook.Stderr();

  EXPECT_TRUE(countReaches(refusals.slowHeader, 1));
  EXPECT_TRUE(countReaches(refusals.noRequest, cutBefore + 2)) << refusals.noRequest;
  EXPECT_EQ(noticesSoFar(), std::vector<std::string>{
                                "веб-интерфейс: клиент 127.0.0.1 не передал заголовок запроса за 1 с, соединение закрыто"});
}

}  // namespace
}  // namespace qzv
