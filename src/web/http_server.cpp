/*
 * Runs the web interface's HTTP server. Bind takes the address and arms the accept loop, Serve
 * runs the shared io_context on the calling thread and one more, and each accepted socket is
 * either refused or made a connection on a strand of its own. Core is the ConnectionOwner the
 * connections report to: it passes their requests to the handler pools, counts and logs why they
 * were cut, and releases their admission slot when they close. HttpServer adds a serving flag and
 * a condition variable so Shutdown can stop Core and wait a bounded time for ListenAndServe to
 * return.
 */
#include "web/http_server.h"

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <charconv>
#include <mutex>
#include <system_error>
#include <thread>
#include <optional>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include "common/text.h"
#include "web/client_limits.h"
#include "web/handler_pools.h"
#include "web/http_connection.h"
#include "web/listen_address.h"

namespace qzv::web {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Threads that serve the connections.
constexpr int kConnectionThreads = 2;

// After a failed accept (no descriptors left, say) every retry would fail at
// once: wait this long before the next.
constexpr auto kAcceptRetry = 100ms;

// What the log throttle counts refusals for the server as a whole under.
const std::string kAnyAddress = "*";

std::string clientAddress(const tcp::socket& socket) {
  boost::system::error_code ec;
  auto address = socket.remote_endpoint(ec).address();
  if (ec) return "?";
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

// Only a whole decimal number up to 65535 passes: "", "80x", "-1" and "70000" all give nullopt.
std::optional<unsigned short> parsePort(const std::string& text) {
  unsigned port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port > 65535) return std::nullopt;
  return static_cast<unsigned short>(port);
}

// Rounded up so a warning never names less than the limit: 1500 ms gives 2.
long wholeSeconds(std::chrono::milliseconds ms) { return std::chrono::ceil<std::chrono::seconds>(ms).count(); }

}  // namespace

// Everything that lives on the connection thread: the acceptor, the
// connections and their counts.
class HttpServer::Core final : public ConnectionOwner {
 public:
  // pools_ is declared after io_, so io_ already exists when the pools are given it.
  Core(Handler handler, HttpLimits limits, Notice notice, std::shared_ptr<const TlsIdentity> tls)
      : limits_(limits), notice_(std::move(notice)), tls_(std::move(tls)), pools_(std::move(handler), io_),
        admission_(limits.connectionsPerClient, limits.connections) {}

  Result<void> Bind(const std::string& addr);
  void Serve();
  // Called from any thread.
  void Stop();
  void Probe(std::function<void()> answered);

  const HttpRefusals& Refusals() const { return refusals_; }

  const HttpLimits& Limits() const override { return limits_; }
  bool Stopping() const override { return stopping_; }
  void Answer(Request request, std::function<void(Response)> done) override;
  void Closing(Cut why, const std::string& address) override;
  void Closed(Connection& connection) override;

 private:
  boost::system::error_code bindTo(const tcp::endpoint& endpoint);
  void accept();
  void admit(tcp::socket socket);
  void notify(const std::string& address, const std::string& text);

  HttpLimits limits_;
  Notice notice_;
  std::shared_ptr<const TlsIdentity> tls_;  // null: plain HTTP
  HttpRefusals refusals_;
  std::atomic<bool> stopping_ = false;

  asio::io_context io_{kConnectionThreads};
  // Accepting runs on a strand of its own, each connection on another.
  asio::strand<asio::io_context::executor_type> accepting_ = asio::make_strand(io_);
  tcp::acceptor acceptor_{accepting_};
  asio::steady_timer acceptRetry_{accepting_};
  HandlerPools pools_;  // after io_, which it keeps running

  std::mutex mu_;  // guards the three below, which every connection's strand uses
  ClientLimits admission_;
  LogThrottle throttle_;
  // Weak, so the map keeps no connection alive; keyed by the raw pointer so Closed can erase the
  // entry from a reference.
  std::unordered_map<Connection*, std::weak_ptr<Connection>> open_;
};

Result<void> HttpServer::Core::Bind(const std::string& addr) {
  auto hp = splitHostPort(addr);
  std::optional<unsigned short> port = hp ? parsePort(hp->port) : std::nullopt;
  if (!port) return Fail("некорректный адрес " + addr);
  boost::system::error_code ec;
  if (hp->host.empty()) {
    // Every interface of both families; a box without IPv6 cannot bind "::",
    // and there every IPv4 interface is what ":port" means.
    ec = bindTo({asio::ip::address_v6::any(), *port});
    if (ec) ec = bindTo({asio::ip::address_v4::any(), *port});
  } else {
    // Each resolved endpoint is tried in order until one binds; ec then holds the last failure, or
    // the resolver's own.
    tcp::resolver resolver(io_);
    auto endpoints = resolver.resolve(hp->host, hp->port, tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    for (auto entry = endpoints.begin(); !ec && entry != endpoints.end(); ++entry) {
      if (!(ec = bindTo(entry->endpoint()))) break;
    }
  }
  if (ec) {
    // Only an operating system error has text OsErrorText can give; other errors report the
    // address alone.
    bool fromSystem = ec.category() == boost::system::system_category();
    return Fail("не удалось занять адрес " + addr + (fromSystem ? ": " + OsErrorText(ec.value()) : ""));
  }
  accept();
  return {};
}

// Reopens the acceptor each time, so a failed IPv6 attempt leaves nothing behind for the IPv4 one;
// on failure it is left closed.
boost::system::error_code HttpServer::Core::bindTo(const tcp::endpoint& endpoint) {
  boost::system::error_code ec;
  acceptor_.close(ec);
  acceptor_.open(endpoint.protocol(), ec);
  // SO_REUSEADDR alone lets a restarted service take its port at once and
  // still lets a taken port fail.
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  // Clearing IPV6_V6ONLY lets the "::" socket take IPv4 clients too, as v4-mapped addresses.
  if (!ec && endpoint.protocol() == tcp::v6()) acceptor_.set_option(asio::ip::v6_only(false), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  }
  return ec;
}

void HttpServer::Core::Serve() {
  // Two threads share the connections, so that the writes of one event to
  // many streams go out on both cores.
  std::vector<std::jthread> others;
  try {
    for (int i = 1; i < kConnectionThreads; ++i) others.emplace_back([this] { io_.run(); });
  } catch (const std::system_error&) {
    // No thread to be had: the calling one serves alone.
  }
  // Returns once the context runs out of work; the other threads are joined as `others` leaves
  // scope.
  io_.run();
}

// Each accepted socket is bound to a fresh strand. Once stopping, or with the acceptor closed, the
// handler arms nothing new, so the context can run out of work.
void HttpServer::Core::accept() {
  asio::any_io_executor strand = asio::make_strand(io_);
  acceptor_.async_accept(strand, [this](boost::system::error_code ec, tcp::socket socket) {
    if (stopping_ || !acceptor_.is_open()) return;
    if (ec) {
      // A failed accept is retried after kAcceptRetry, not at once; a wait cancelled by Stop comes
      // back with an error and ends the loop.
      acceptRetry_.expires_after(kAcceptRetry);
      acceptRetry_.async_wait([this](boost::system::error_code waited) {
        if (!waited && !stopping_) accept();
      });
      return;
    }
    admit(std::move(socket));
    accept();
  });
}

void HttpServer::Core::admit(tcp::socket socket) {
  std::string address = clientAddress(socket);
  ClientLimits::Admission admission;
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard lock(mu_);
    // Admitting and registering under the lock Closed also takes keeps the per-address counts in
    // step with open_.
    admission = admission_.Admit(address);
    if (admission == ClientLimits::Admission::Admitted) {
      connection = MakeConnection(std::move(socket), address, *this, tls_.get());
      open_.emplace(connection.get(), connection);
    }
  }
  switch (admission) {
    case ClientLimits::Admission::Admitted:
      asio::dispatch(connection->Executor(), [connection] { connection->Start(); });
      return;
    case ClientLimits::Admission::OverClientLimit:
      ++refusals_.overClientLimit;
      notify(address, fmt::format("веб-интерфейс: с адреса {} открыто предельное число соединений ({}), новые закрываются",
                                  address, limits_.connectionsPerClient));
      break;
    case ClientLimits::Admission::OverTotalLimit:
      ++refusals_.overTotalLimit;
      // Named once a minute in all: a flood from many addresses would fill the log otherwise.
      notify(kAnyAddress, fmt::format("веб-интерфейс: открыто предельное число соединений ({}), новое с адреса {} закрыто",
                                      limits_.connections, address));
      break;
  }
  // Reached only for refused sockets: an admitted one returned above, its socket moved into the
  // connection.
  boost::system::error_code ignored;
  socket.close(ignored);
}

// NoRequest and Idle are counted without a log line; the slow cases are also logged with their
// limit in whole seconds.
void HttpServer::Core::Closing(Cut why, const std::string& address) {
  switch (why) {
    case Cut::NoRequest:
      ++refusals_.noRequest;
      break;
    case Cut::Idle:
      ++refusals_.idleClosed;
      break;
    case Cut::SlowHeader:
      ++refusals_.slowHeader;
      notify(address, fmt::format("веб-интерфейс: клиент {} не передал заголовок запроса за {} с, соединение закрыто",
                                  address, wholeSeconds(limits_.header)));
      break;
    case Cut::SlowBody:
      ++refusals_.slowBody;
      notify(address, fmt::format("веб-интерфейс: клиент {} не передал тело запроса за {} с, соединение закрыто",
                                  address, wholeSeconds(limits_.body)));
      break;
    case Cut::SlowReader:
      ++refusals_.slowReader;
      notify(address, fmt::format("веб-интерфейс: клиент {} не принял ответ за {} с, соединение закрыто", address,
                                  wholeSeconds(limits_.answer)));
      break;
  }
}

// The throttle is asked under mu_, but notice_ runs outside it, so a slow log sink keeps no strand
// waiting for the lock.
void HttpServer::Core::notify(const std::string& address, const std::string& text) {
  if (!notice_) return;
  {
    std::lock_guard lock(mu_);
    if (!throttle_.Allow(address, LogThrottle::Clock::now())) return;
  }
  notice_(text);
}

void HttpServer::Core::Closed(Connection& connection) {
  std::lock_guard lock(mu_);
  admission_.Release(connection.Address());
  open_.erase(&connection);
}

void HttpServer::Core::Answer(Request request, std::function<void(Response)> done) {
  pools_.Run(std::move(request), std::move(done));
}

// The flag is set at once; the rest runs on the accepting strand, where the acceptor and its timer
// are used, so it cannot race an accept handler.
void HttpServer::Core::Stop() {
  stopping_ = true;
  asio::post(accepting_, [this] {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    acceptRetry_.cancel();
    std::vector<std::shared_ptr<Connection>> connections;
    {
      std::lock_guard lock(mu_);
      // Strong references are taken under the lock and each Stop posted after it to the
      // connection's own executor; connections already gone are skipped.
      for (auto& [raw, weak] : open_) {
        if (auto c = weak.lock()) connections.push_back(std::move(c));
      }
    }
    for (auto& c : connections) asio::post(c->Executor(), [c] { c->Stop(); });
  });
}

// The answer comes only when the accepting strand reaches it, so a stalled accept loop shows as no
// answer.
void HttpServer::Core::Probe(std::function<void()> answered) {
  // A stopped server runs no more handlers: nothing is left to stall.
  if (stopping_) return answered();
  asio::post(accepting_, std::move(answered));
}

HttpServer::HttpServer(Handler handler, HttpLimits limits, Notice notice, std::shared_ptr<const TlsIdentity> tls)
    : core_(std::make_unique<Core>(std::move(handler), limits, std::move(notice), std::move(tls))) {}

HttpServer::~HttpServer() = default;

const HttpRefusals& HttpServer::Refusals() const { return core_->Refusals(); }

void HttpServer::Probe(std::function<void()> answered) { core_->Probe(std::move(answered)); }

// A Shutdown that came before this check ends it without serving; from here on, Shutdown waits for
// serving_ to clear.
Result<void> HttpServer::ListenAndServe(const std::string& addr, const std::function<void()>& listening) {
  if (auto bound = core_->Bind(addr); !bound) return bound;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return {};
    serving_ = true;
  }
  if (listening) listening();
  core_->Serve();
  {
    std::lock_guard lock(mu_);
    serving_ = false;
    stateChanged_.notify_all();
  }
  return {};
}

// If serving never began, the predicate holds at once and the wait returns true.
bool HttpServer::Shutdown(std::chrono::milliseconds deadline) {
  std::unique_lock lock(mu_);
  stopping_ = true;
  core_->Stop();
  return stateChanged_.wait_for(lock, deadline, [&] { return !serving_; });
}

}  // namespace qzv::web
