// One client connection of the web interface's HTTP server, held as state on
// a strand of the server's connection threads rather than as a thread of its
// own: it waits for a request within the time limits, reads it, has the
// handler pools answer it, writes the answer, and then waits for the next one
// or closes.
// An event stream stays here as a buffer until its client goes.
#pragma once

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "web/http_limits.h"
#include "web/http_message.h"
#include "web/tls_identity.h"

namespace qzv::web {

class Connection;

// What a connection needs of the server that accepted it. Calls come from
// the connections' strands, several at once.
class ConnectionOwner {
 public:
  enum class Cut { NoRequest, SlowHeader, SlowBody, SlowReader, Idle };

  virtual ~ConnectionOwner() = default;
  virtual const HttpLimits& Limits() const = 0;
  // True once the server is shutting down: no connection is kept alive then.
  virtual bool Stopping() const = 0;
  // Has the handler answer `request` on the handler pool, then calls `done`
  // with the answer on a thread of that pool.
  virtual void Answer(Request request, std::function<void(Response)> done) = 0;
  // The connection from `address` is being closed for breaking a time limit.
  virtual void Closing(Cut why, const std::string& address) = 0;
  // The connection has closed its socket; called once.
  virtual void Closed(Connection& connection) = 0;
};

// One client connection as the server holds it. The HTTP state machine is
// the same over plain TCP and over TLS (http_connection.cpp).
class Connection {
 public:
  virtual ~Connection() = default;

  // The client's, as the owner counts it.
  const std::string& Address() const { return address_; }
  // The connection's strand: every call but this one must come from it.
  virtual boost::asio::any_io_executor Executor() = 0;

  // Begins waiting for the first request (over TLS, for the handshake).
  virtual void Start() = 0;
  // The server stops: a connection waiting for a request closes now; one in
  // the middle of a request (still arriving, or being answered) closes once
  // it is answered or cut; a stream stays until its client goes.
  virtual void Stop() = 0;

 protected:
  explicit Connection(std::string address) : address_(std::move(address)) {}

 private:
  std::string address_;
};

// A connection on `socket`: HTTPS with `tls`, plain HTTP when it is null.
// `tls` must outlive the connection.
std::shared_ptr<Connection> MakeConnection(boost::asio::ip::tcp::socket socket, std::string address,
                                           ConnectionOwner& owner, const TlsIdentity* tls);

}  // namespace qzv::web
