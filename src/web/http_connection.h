// One client connection of the web interface's HTTP server, held as state on
// a strand of the server's connection threads rather than as a thread of its
// own: it waits for a request within the time limits, reads it, has the
// handler pools answer it, writes the answer, and then waits for the next one
// or closes.
// An event stream stays here as a buffer until its client goes.
#pragma once

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "web/http_limits.h"
#include "web/http_message.h"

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

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Clock = std::chrono::steady_clock;

  // `address` is the client's, as the owner counts it.
  Connection(boost::asio::ip::tcp::socket socket, std::string address, ConnectionOwner& owner);

  const std::string& Address() const { return address_; }
  // The connection's strand: every call but the constructor and this one
  // must come from it.
  boost::asio::any_io_executor Executor() { return stream_.get_executor(); }

  // Begins waiting for the first request.
  void Start();
  // The server stops: a connection waiting for a request closes now; one in
  // the middle of a request (still arriving, or being answered) closes once
  // it is answered or cut; a stream stays until its client goes.
  void Stop();

 private:
  enum class Phase { AwaitingRequest, InRequest, Streaming, Closing, Closed };

  void awaitRequest(std::chrono::milliseconds limit, ConnectionOwner::Cut why);
  Clock::time_point headerDeadline() const;
  void readHeader(Clock::time_point deadline);
  void headerRead(boost::beast::error_code ec);
  void readBody();
  void dispatch(bool bodyTooLarge);
  void announcePersistence(Response& res);
  void write(Response res);
  void written(boost::beast::error_code ec);
  void startStream(Response res);
  void watchClient();
  void pump();
  void refuse(int status);
  void endSlowOrBroken(boost::beast::error_code ec, ConnectionOwner::Cut why);
  void closeGracefully();
  void drainThenClose();
  void close();

  boost::beast::tcp_stream stream_;
  std::string address_;
  ConnectionOwner& owner_;
  Phase phase_ = Phase::AwaitingRequest;
  Clock::time_point connected_;
  int served_ = 0;

  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  bool head_ = false;       // the request is a HEAD: the answer goes without its body
  bool keepAlive_ = false;  // the connection may carry another request after this one
  std::string out_;  // an answer's bytes while they are written

  std::shared_ptr<EventSource> source_;
  boost::asio::steady_timer due_;  // wakes the stream at its source's next due time
  Clock::time_point dueArmed_;      // what due_ waits for
  std::vector<EventSource::Piece> pieces_;  // what the stream writes now
  std::vector<boost::asio::const_buffer> buffers_;
  std::string chunkHead_;
  bool writing_ = false;
  bool streamEnded_ = false;
  char scratch_[512];
};

}  // namespace qzv::web
