#include "web/http_server.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>
#include <thread>

#include "common/text.h"
#include "web/listen_address.h"
#include "web/request_body.h"
#include "web/socket_stream.h"

namespace qzv::web {
namespace {

using namespace std::chrono_literals;

// Requests served on one kept-alive connection before it is closed.
constexpr int kMaxRequestsPerConnection = 1000;
// How long a kept-alive connection waits for its next request.
constexpr auto kKeepAlive = 1s;

// httplib hands each accepted socket to the task queue; Front takes it over
// right there, on the accepting thread.
class RunAtOnce : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

// httplib's default also sets SO_REUSEPORT, which lets a second server bind a
// port that is already taken; a taken port must fail instead.
void reuseAddressOnly(int sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  int no = 0;
  setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);  // ignored on IPv4 sockets
}

std::optional<int> parsePort(const std::string& text) {
  int port = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) return std::nullopt;
  return port;
}

// Makes httplib announce in its answer that the connection ends after it.
void closeAfterAnswer(httplib::Request& req) {
  req.headers.erase("Connection");
  req.headers.emplace("Connection", "close");
}

}  // namespace

// httplib parses requests and writes answers; Front owns the connections:
// it admits or refuses each accepted socket, starts its thread, and serves
// its requests one after another on a SocketStream with our time limits.
class HttpServer::Front : public httplib::Server {
 public:
  Front(std::shared_ptr<Connections> connections, Handler handler) : connections_(std::move(connections)) {
    new_task_queue = [] { return new RunAtOnce; };
    set_socket_options(reuseAddressOnly);
    // Only announced in the Keep-Alive header; serve() keeps to them.
    set_keep_alive_timeout(kKeepAlive.count());
    set_keep_alive_max_count(kMaxRequestsPerConnection);
    // Every request goes to the one handler here, before httplib's own
    // routing: its patterns are std::regex, whose matching recurses once per
    // character and overflows the stack on a long path.
    set_pre_routing_handler([handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
      handler(req, res);
      return HandlerResponse::Handled;
    });
  }

  // httplib listens with a backlog of 5, and Linux drops connection requests
  // beyond it: a browser opening a page's files at once would wait a second
  // for a retry. Listening again on the bound socket widens the backlog.
  void widenBacklog() { ::listen(svr_sock_, SOMAXCONN); }

 private:
  // Called on httplib's accepting thread for each accepted socket.
  bool process_and_close_socket(int sock) override {
    {
      std::lock_guard lock(connections_->mu);
      if (connections_->open >= kMaxConnections) {
        close(sock);
        return false;
      }
      ++connections_->open;
    }
    try {
      std::thread([this, sock, c = connections_] {
        serve(sock);
        release(*c);
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: refuse as when full.
      close(sock);
      release(*connections_);
      return false;
    }
    return true;
  }

  static void release(Connections& c) {
    std::lock_guard lock(c.mu);
    --c.open;
    c.idle.notify_all();
  }

  bool stopped() const { return svr_sock_ == INVALID_SOCKET; }

  void serve(int sock) {
    SocketStream stream(sock);
    // The first request's header is due within the limit from the moment
    // the client connected; a later one's from its first byte.
    auto headerDeadline = SocketStream::Clock::now() + kHeaderTimeLimit;
    auto waitUntil = headerDeadline;
    for (int served = 0; served < kMaxRequestsPerConnection; ++served) {
      if (!stream.AwaitRequest(waitUntil, [this] { return stopped(); })) return;
      if (served > 0) headerDeadline = SocketStream::Clock::now() + kHeaderTimeLimit;
      stream.SetReadDeadline(headerDeadline);
      bool lastRequest = served + 1 == kMaxRequestsPerConnection;
      bool headerRead = false;
      bool closeAfter = lastRequest;
      bool clientCloses = false;
      bool answered = process_request(stream, lastRequest, clientCloses, [&](httplib::Request& req) {
        headerRead = true;
        stream.SetReadDeadline(std::nullopt);
        if (!ReadBody(stream, req) || stopped()) {
          closeAfter = true;
          closeAfterAnswer(req);
        }
      });
      // After a header that came too late or malformed (httplib answered
      // 400 or 414), where the next request would begin is anyone's guess.
      if (!answered || !headerRead || clientCloses || closeAfter) return;
      waitUntil = SocketStream::Clock::now() + kKeepAlive;
    }
  }

  std::shared_ptr<Connections> connections_;
};

HttpServer::HttpServer(httplib::Server::Handler handler)
    : server_(std::make_unique<Front>(connections_, std::move(handler))) {}

HttpServer::~HttpServer() = default;

Result<void> HttpServer::ListenAndServe(const std::string& addr) {
  auto hp = splitHostPort(addr);
  std::optional<int> port = hp ? parsePort(hp->port) : std::nullopt;
  if (!port) return Fail("некорректный адрес " + addr);
  std::string host = hp->host.empty() ? "::" : hp->host;
  errno = 0;
  bool bound = server_->bind_to_port(host, *port);
  if (!bound && hp->host.empty()) {
    // A box without IPv6 cannot bind "::"; every IPv4 interface is what ":port" means there.
    errno = 0;
    bound = server_->bind_to_port("0.0.0.0", *port);
  }
  if (!bound) {
    int err = errno;
    return Fail("не удалось занять адрес " + addr + (err != 0 ? ": " + OsErrorText(err) : ""));
  }
  server_->widenBacklog();
  {
    std::lock_guard lock(mu_);
    if (stopping_) return {};
    serving_ = true;
  }
  bool ok = server_->listen_after_bind();
  {
    std::lock_guard lock(mu_);
    serving_ = false;
    stateChanged_.notify_all();
  }
  if (!ok) return Fail("ошибка приёма соединений на " + addr);
  return {};
}

bool HttpServer::Shutdown(std::chrono::milliseconds deadline) {
  auto until = std::chrono::steady_clock::now() + deadline;
  {
    std::unique_lock lock(mu_);
    stopping_ = true;
    // httplib's stop() does nothing until its accept loop runs, which may be
    // a moment after serving_ is set: repeat it until listening has ended.
    while (serving_) {
      server_->stop();
      if (!stateChanged_.wait_until(lock, std::min(until, std::chrono::steady_clock::now() + 20ms),
                                    [&] { return !serving_; }) &&
          std::chrono::steady_clock::now() >= until) {
        return false;
      }
    }
  }
  std::unique_lock lock(connections_->mu);
  return connections_->idle.wait_until(lock, until, [&] { return connections_->open == 0; });
}

}  // namespace qzv::web
