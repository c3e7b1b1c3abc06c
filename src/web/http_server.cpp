#include "web/http_server.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <thread>

#include "common/text.h"
#include "web/listen_address.h"

namespace qzv::web {
namespace {

using namespace std::chrono_literals;

// Runs each connection on a detached thread of its own; the server waits for
// them through the shared counter, not through this queue.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  explicit ThreadPerConnection(std::function<void(std::function<void()>)> start) : start_(std::move(start)) {}
  void enqueue(std::function<void()> fn) override { start_(std::move(fn)); }
  void shutdown() override {}

 private:
  std::function<void(std::function<void()>)> start_;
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

}  // namespace

HttpServer::HttpServer(const std::function<void(httplib::Server&)>& routes) {
  server_.new_task_queue = [c = connections_] {
    return new ThreadPerConnection([c](std::function<void()> serve) {
      {
        std::lock_guard lock(c->mu);
        ++c->open;
      }
      std::thread([c, serve = std::move(serve)] {
        serve();
        std::lock_guard lock(c->mu);
        --c->open;
        c->idle.notify_all();
      }).detach();
    });
  };
  server_.set_socket_options(reuseAddressOnly);
  server_.set_read_timeout(10s);
  // httplib notices a stop only between requests: a short keep-alive lets
  // idle connections end soon after Shutdown instead of holding it up.
  server_.set_keep_alive_timeout(1);
  server_.set_keep_alive_max_count(1000);
  // No write limit: httplib waits on poll() in whole milliseconds held in an
  // int, so about 24 days is the longest wait it can express.
  server_.set_write_timeout(std::chrono::hours(24 * 24));
  routes(server_);
}

Result<void> HttpServer::ListenAndServe(const std::string& addr) {
  auto hp = splitHostPort(addr);
  std::optional<int> port = hp ? parsePort(hp->port) : std::nullopt;
  if (!port) return Fail("некорректный адрес " + addr);
  std::string host = hp->host.empty() ? "::" : hp->host;
  errno = 0;
  bool bound = server_.bind_to_port(host, *port);
  if (!bound && hp->host.empty()) {
    // A box without IPv6 cannot bind "::"; every IPv4 interface is what ":port" means there.
    errno = 0;
    bound = server_.bind_to_port("0.0.0.0", *port);
  }
  if (!bound) {
    int err = errno;
    return Fail("не удалось занять адрес " + addr + (err != 0 ? ": " + OsErrorText(err) : ""));
  }
  {
    std::lock_guard lock(mu_);
    if (stopping_) return {};
    serving_ = true;
  }
  bool ok = server_.listen_after_bind();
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
      server_.stop();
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
