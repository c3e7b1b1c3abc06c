#include "web/http_connection.h"

#include <array>
#include <chrono>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <fmt/format.h>

#include "web/tls_context.h"

namespace qzv::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A header larger than this is refused (431); a browser's is well under 2 KiB.
constexpr uint32_t kMaxHeaderBytes = 16 * 1024;
// How long a closing connection reads what the client still sends (see drainThenClose).
constexpr auto kLinger = 500ms;
// The first read of a request takes at most this much: most headers fit, and
// an idle connection holds no more.
constexpr size_t kFirstRead = 1024;

std::string statusLine(int status) {
  auto reason = http::obsolete_reason(static_cast<http::status>(status));
  return fmt::format("HTTP/1.1 {} {}\r\n", status, std::string_view(reason.data(), reason.size()));
}

// The status line and the fields, each once, in the order of their names.
std::string head(int status, const Headers& fields) {
  std::string out = statusLine(status);
  for (const auto& [name, value] : fields) out += name + ": " + value + "\r\n";
  return out + "\r\n";
}


int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The target's path with %XX escapes decoded, as routes and file names are
// written; a '%' that starts no escape stays as it is.
std::string decodedPath(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    int high = path[i] == '%' && i + 2 < path.size() ? hexDigit(path[i + 1]) : -1;
    int low = high >= 0 ? hexDigit(path[i + 2]) : -1;
    if (low < 0) {
      out += path[i];
      continue;
    }
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

Request toRequest(http::request<http::string_body>& msg, const std::string& address) {
  Request req;
  req.Method = std::string(msg.method_string());
  auto target = msg.target();
  std::string_view whole(target.data(), target.size());
  req.Path = decodedPath(whole);
  if (size_t mark = whole.find('?'); mark != std::string_view::npos) req.Query = whole.substr(mark + 1);
  for (const auto& field : msg) req.Fields.emplace(std::string(field.name_string()), std::string(field.value()));
  req.Body = std::move(msg.body());
  req.ClientAddress = address;
  return req;
}

bool isTimeout(beast::error_code ec) { return ec == beast::error::timeout; }

// A request that breaks HTTP's grammar, as against one that merely ended
// early or a connection that failed.
bool isMalformed(beast::error_code ec) {
  return ec.category() == beast::error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message && ec != http::error::need_buffer;
}

// The connection over one kind of stream: beast::tcp_stream for HTTP, an
// ssl_stream over one for HTTPS. Every read and write goes through stream_;
// the deadlines and the socket are its lowest layer's.
template <class Stream>
class StreamConnection final : public Connection, public std::enable_shared_from_this<StreamConnection<Stream>> {
 public:
  static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

  // `streamArgs` follow the socket into the stream's constructor (over TLS, the context).
  template <class... StreamArgs>
  StreamConnection(asio::ip::tcp::socket socket, std::string address, ConnectionOwner& owner, StreamArgs&... streamArgs)
      : Connection(std::move(address)), stream_(std::move(socket), streamArgs...), owner_(owner),
        connected_(Clock::now()), due_(stream_.get_executor()) {}

  asio::any_io_executor Executor() override { return stream_.get_executor(); }
  void Start() override;
  void Stop() override;

 private:
  enum class Phase { AwaitingRequest, InRequest, Streaming, Closing, Closed };

  beast::tcp_stream& layer() { return beast::get_lowest_layer(stream_); }
  void handshake();
  void awaitRequest(Clock::time_point deadline, ConnectionOwner::Cut why);
  Clock::time_point headerDeadline() const;
  void readHeader(Clock::time_point deadline);
  void headerRead(beast::error_code ec);
  void readBody();
  void dispatch(bool bodyTooLarge);
  void announcePersistence(Response& res);
  void write(Response res);
  void written(beast::error_code ec);
  void startStream(Response res);
  void watchClient();
  void pump();
  void refuse(int status);
  void endSlowOrBroken(beast::error_code ec, ConnectionOwner::Cut why);
  void closeGracefully();
  void drainThenClose();
  void close();

  Stream stream_;
  ConnectionOwner& owner_;
  Phase phase_ = Phase::AwaitingRequest;
  Clock::time_point connected_;
  int served_ = 0;

  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool head_ = false;       // the request is a HEAD: the answer goes without its body
  bool keepAlive_ = false;  // the connection may carry another request after this one
  std::string out_;         // an answer's head while it is written
  std::string outBody_;     // and its body, written from where the handler left it

  std::shared_ptr<EventSource> source_;
  asio::steady_timer due_;                  // wakes the stream at its source's next due time
  Clock::time_point dueArmed_;              // what due_ waits for
  std::vector<EventSource::Piece> pieces_;  // what the stream writes now
  std::vector<asio::const_buffer> buffers_;
  std::string chunkHead_;
  bool writing_ = false;
  bool streamEnded_ = false;
  char scratch_[512];
};

template <class Stream>
void StreamConnection<Stream>::Start() {
  // Event frames are small writes that follow each other closely; Nagle's
  // algorithm would hold each behind the client's delayed ACK of the last.
  beast::error_code ignored;
  layer().socket().set_option(asio::ip::tcp::no_delay(true), ignored);
  if constexpr (kTls) {
    handshake();
  } else {
    awaitRequest(Clock::now() + owner_.Limits().firstByte, ConnectionOwner::Cut::NoRequest);
  }
}

// A TLS client speaks first: its hello is due as soon as a plain client's
// first byte, and the handshake and the first request's header share the
// header's time. A client that never speaks after the handshake is the
// same as a plain one that never does.
template <class Stream>
void StreamConnection<Stream>::handshake() {
  layer().expires_after(owner_.Limits().firstByte);
  layer().async_read_some(buffer_.prepare(kFirstRead), [self = this->shared_from_this()](beast::error_code ec,
                                                                                          size_t n) {
    if (self->phase_ == Phase::Closed) return;
    if (ec) return self->endSlowOrBroken(ec, ConnectionOwner::Cut::NoRequest);
    self->buffer_.commit(n);
    self->layer().expires_at(self->headerDeadline());
    self->stream_.async_handshake(asio::ssl::stream_base::server, self->buffer_.data(),
                                  [self](beast::error_code ec, size_t) {
                                    if (self->phase_ == Phase::Closed) return;
                                    if (ec) return self->endSlowOrBroken(ec, ConnectionOwner::Cut::SlowHeader);
                                    // The engine took the bytes read before it: they are TLS records, not HTTP.
                                    self->buffer_.consume(self->buffer_.size());
                                    self->awaitRequest(self->headerDeadline(), ConnectionOwner::Cut::NoRequest);
                                  });
  });
}

template <class Stream>
void StreamConnection<Stream>::Stop() {
  if (phase_ == Phase::AwaitingRequest) close();
}

template <class Stream>
void StreamConnection<Stream>::awaitRequest(Clock::time_point deadline, ConnectionOwner::Cut why) {
  phase_ = Phase::AwaitingRequest;
  parser_.emplace();
  parser_->header_limit(kMaxHeaderBytes);
  parser_->body_limit(std::numeric_limits<uint64_t>::max());  // judged once the header is read
  if (buffer_.size() > 0) return readHeader(headerDeadline());  // the client sent it on without waiting
  layer().expires_at(deadline);
  stream_.async_read_some(buffer_.prepare(kFirstRead), [self = this->shared_from_this(), why](beast::error_code ec,
                                                                                               size_t n) {
    if (self->phase_ == Phase::Closed) return;
    if (ec) return self->endSlowOrBroken(ec, why);
    self->buffer_.commit(n);
    self->readHeader(self->headerDeadline());
  });
}

// The first request's header is due from the moment the client connected; a
// later one's from its first byte, which has just come.
template <class Stream>
Clock::time_point StreamConnection<Stream>::headerDeadline() const {
  return (served_ == 0 ? connected_ : Clock::now()) + owner_.Limits().header;
}

template <class Stream>
void StreamConnection<Stream>::readHeader(Clock::time_point deadline) {
  phase_ = Phase::InRequest;
  layer().expires_at(deadline);
  http::async_read_header(stream_, buffer_, *parser_,
                          [self = this->shared_from_this()](beast::error_code ec, size_t) { self->headerRead(ec); });
}

template <class Stream>
void StreamConnection<Stream>::headerRead(beast::error_code ec) {
  if (phase_ == Phase::Closed) return;
  if (ec == http::error::header_limit) return refuse(431);
  if (isMalformed(ec)) return refuse(400);
  if (ec) return endSlowOrBroken(ec, ConnectionOwner::Cut::SlowHeader);
  ++served_;
  const auto& msg = parser_->get();
  head_ = msg.method() == http::verb::head;
  keepAlive_ = msg.keep_alive() && served_ < owner_.Limits().requestsPerConnection;
  if (auto length = parser_->content_length(); length && *length > kMaxBodyBytes) return dispatch(true);
  if (parser_->is_done()) return dispatch(false);
  // What is left of it shrinks with each chunk the parser takes.
  parser_->body_limit(kMaxBodyBytes);
  // One deadline for the whole body: reads that each wait a little would let
  // a trickle hold the connection for weeks.
  layer().expires_after(owner_.Limits().body);
  // Answered here, before the body is read, so that a client that waits for
  // it sends the body only when it will be read.
  if (beast::iequals(msg[http::field::expect], "100-continue")) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = this->shared_from_this()](beast::error_code ec, size_t) {
                        if (ec) return self->endSlowOrBroken(ec, ConnectionOwner::Cut::SlowBody);
                        self->readBody();
                      });
    return;
  }
  readBody();
}

template <class Stream>
void StreamConnection<Stream>::readBody() {
  http::async_read_some(stream_, buffer_, *parser_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
    if (self->phase_ == Phase::Closed) return;
    if (ec == http::error::body_limit) return self->dispatch(true);
    if (ec == http::error::need_buffer) ec = {};
    // A broken body leaves no request to answer, and where the next one
    // would begin is anyone's guess.
    if (isMalformed(ec)) return self->refuse(400);
    if (ec) return self->endSlowOrBroken(ec, ConnectionOwner::Cut::SlowBody);
    if (self->parser_->is_done()) return self->dispatch(false);
    self->readBody();
  });
}

template <class Stream>
void StreamConnection<Stream>::dispatch(bool bodyTooLarge) {
  // Bytes of a refused body may follow in the buffer: nothing after them
  // can be read as a request.
  if (bodyTooLarge) keepAlive_ = false;
  Request req = toRequest(parser_->get(), Address());
  req.BodyTooLarge = bodyTooLarge;
  if (bodyTooLarge) req.Body.clear();
  owner_.Answer(std::move(req), [self = this->shared_from_this()](Response res) mutable {
    auto strand = self->Executor();
    asio::post(strand, [self = std::move(self), res = std::move(res)]() mutable {
      if (self->phase_ == Phase::Closed) return;
      if (res.Stream && !self->head_) return self->startStream(std::move(res));
      self->write(std::move(res));
    });
  });
}

// Says whether the connection outlives this answer.
template <class Stream>
void StreamConnection<Stream>::announcePersistence(Response& res) {
  keepAlive_ = keepAlive_ && !owner_.Stopping();
  const HttpLimits& limits = owner_.Limits();
  if (keepAlive_) {
    auto seconds = std::chrono::ceil<std::chrono::seconds>(limits.keepAlive).count();
    res.SetHeader("Keep-Alive", fmt::format("timeout={}, max={}", seconds, limits.requestsPerConnection));
  } else {
    res.SetHeader("Connection", "close");
  }
}

template <class Stream>
void StreamConnection<Stream>::write(Response res) {
  announcePersistence(res);
  if (res.Stream) {
    // A HEAD learns how the stream would come, and nothing more.
    res.SetHeader("Transfer-Encoding", "chunked");
    res.Stream.reset();
  } else {
    res.SetHeader("Content-Length", std::to_string(res.Body.size()));
  }
  out_ = head(res.Status, res.Fields);
  if (!head_) outBody_ = std::move(res.Body);
  layer().expires_after(owner_.Limits().answer);
  std::array<asio::const_buffer, 2> pieces{asio::buffer(out_), asio::buffer(outBody_)};
  asio::async_write(stream_, pieces,
                    [self = this->shared_from_this()](beast::error_code ec, size_t) { self->written(ec); });
}

template <class Stream>
void StreamConnection<Stream>::written(beast::error_code ec) {
  // An idle connection keeps no copy of its last answer.
  out_ = std::string();
  outBody_ = std::string();
  if (phase_ == Phase::Closed) return;
  if (ec) return endSlowOrBroken(ec, ConnectionOwner::Cut::SlowReader);
  if (!keepAlive_ || owner_.Stopping()) return closeGracefully();
  awaitRequest(Clock::now() + owner_.Limits().keepAlive, ConnectionOwner::Cut::Idle);
}

template <class Stream>
void StreamConnection<Stream>::refuse(int status) {
  keepAlive_ = false;
  head_ = false;
  Response res;
  res.Status = status;
  write(std::move(res));
}

template <class Stream>
void StreamConnection<Stream>::startStream(Response res) {
  phase_ = Phase::Streaming;
  source_ = std::move(res.Stream);
  // A stream may stay for days: it keeps nothing of its request.
  parser_.reset();
  buffer_.consume(buffer_.size());
  buffer_.shrink_to_fit();
  announcePersistence(res);
  res.SetHeader("Transfer-Encoding", "chunked");
  std::weak_ptr<StreamConnection> weak = this->weak_from_this();
  auto executor = stream_.get_executor();
  source_->OnReady([weak, executor] {
    asio::post(executor, [weak] {
      if (auto self = weak.lock()) self->pump();
    });
  });
  writing_ = true;
  out_ = head(res.Status, res.Fields);
  layer().expires_never();
  asio::async_write(stream_, asio::buffer(out_), [self = this->shared_from_this()](beast::error_code ec, size_t) {
    self->writing_ = false;
    self->out_ = std::string();
    if (self->phase_ == Phase::Closed) return;
    if (ec) return self->close();
    self->watchClient();
    self->pump();
  });
}

// A stream's client sends nothing more; the read ends when it goes away.
template <class Stream>
void StreamConnection<Stream>::watchClient() {
  stream_.async_read_some(asio::buffer(scratch_), [self = this->shared_from_this()](beast::error_code ec, size_t) {
    if (self->phase_ == Phase::Closed) return;
    if (ec) return self->close();
    self->watchClient();
  });
}

template <class Stream>
void StreamConnection<Stream>::pump() {
  if (phase_ != Phase::Streaming || writing_ || streamEnded_) return;
  pieces_.clear();
  bool more = source_->Take(pieces_);
  if (pieces_.empty() && more) {
    // Most pumps find the same due time, for which the timer already waits:
    // arming it anew would cost a system call per event and stream.
    if (auto due = source_->NextDue(); due != dueArmed_) {
      dueArmed_ = due;
      due_.expires_at(due);
      due_.async_wait([weak = this->weak_from_this()](beast::error_code ec) {
        if (ec) return;  // cancelled by close
        if (auto self = weak.lock()) self->pump();
      });
    }
    return;
  }
  static constexpr std::string_view kChunkEnd = "\r\n";
  static constexpr std::string_view kLastChunk = "0\r\n\r\n";
  size_t size = 0;
  for (const auto& piece : pieces_) size += piece->size();
  buffers_.clear();
  if (size > 0) {
    chunkHead_ = fmt::format("{:x}\r\n", size);
    buffers_.push_back(asio::buffer(chunkHead_));
    for (const auto& piece : pieces_) buffers_.push_back(asio::buffer(*piece));
    buffers_.push_back(asio::buffer(kChunkEnd.data(), kChunkEnd.size()));
  }
  if (!more) {
    streamEnded_ = true;
    buffers_.push_back(asio::buffer(kLastChunk.data(), kLastChunk.size()));
  }
  writing_ = true;
  asio::async_write(stream_, buffers_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
    self->writing_ = false;
    self->pieces_.clear();  // lets go of events other streams may still hold
    if (self->phase_ == Phase::Closed) return;
    // The client sent nothing after its request, so closing resets nothing.
    if (ec || self->streamEnded_) return self->close();
    self->pump();
  });
}

// Counts and names a connection cut for being slow; one that failed
// otherwise (the client went away) just closes.
template <class Stream>
void StreamConnection<Stream>::endSlowOrBroken(beast::error_code ec, ConnectionOwner::Cut why) {
  if (isTimeout(ec)) owner_.Closing(why, Address());
  close();
}

// Closing with request bytes still unread would reset the connection, and a
// reset can discard the answer before the client reads it: end our side,
// read what still comes for a moment, then close.
template <class Stream>
void StreamConnection<Stream>::closeGracefully() {
  phase_ = Phase::Closing;
  layer().expires_after(kLinger);
  if constexpr (kTls) {
    // close_notify ends our side; the shutdown then reads until the client's
    // own or the linger's end.
    stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) { self->close(); });
  } else {
    beast::error_code ignored;
    layer().socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    drainThenClose();
  }
}

template <class Stream>
void StreamConnection<Stream>::drainThenClose() {
  stream_.async_read_some(asio::buffer(scratch_), [self = this->shared_from_this()](beast::error_code ec, size_t) {
    if (self->phase_ == Phase::Closed) return;
    if (ec) return self->close();
    self->drainThenClose();
  });
}

template <class Stream>
void StreamConnection<Stream>::close() {
  if (phase_ == Phase::Closed) return;
  phase_ = Phase::Closed;
  due_.cancel();
  beast::error_code ignored;
  layer().socket().close(ignored);
  source_.reset();
  owner_.Closed(*this);
}

}  // namespace

std::shared_ptr<Connection> MakeConnection(asio::ip::tcp::socket socket, std::string address, ConnectionOwner& owner,
                                           const TlsIdentity* tls) {
  if (tls) {
    return std::make_shared<StreamConnection<beast::ssl_stream<beast::tcp_stream>>>(std::move(socket),
                                                                                     std::move(address), owner,
                                                                                     tls->context);
  }
  return std::make_shared<StreamConnection<beast::tcp_stream>>(std::move(socket), std::move(address), owner);
}

}  // namespace qzv::web
