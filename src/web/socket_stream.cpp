/*
 * Implements httplib's stream over a raw socket with a read buffer, deadline-bound polls and a
 * draining close. read fills buffer_ with one recv when it is empty and hands out pieces of it;
 * AwaitRequest and is_readable count bytes already buffered, so a pipelined request read along
 * with the previous one is ready at once. Each wait for input lasts at most kReadTimeout, cut
 * short by deadline_ when that is set. The destructor half-closes, drains input for up to 500 ms
 * and then closes.
 */
#include "web/socket_stream.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qzv::web {
namespace {

using namespace std::chrono_literals;

// Polls `sock` for `events` until `until` (nullopt: as long as it takes);
// the events that came, or 0. Callers' limits lie seconds ahead, well within
// poll's int of milliseconds.
short pollUntil(int sock, short events, std::optional<SocketStream::Clock::time_point> until) {
  for (;;) {
    // A timeout of -1 makes poll wait without limit.
    int timeout = -1;
    if (until) {
      // Rounding up keeps a deadline 0.4 ms away from becoming a 0 ms poll that returns at once; a
      // deadline already past clamps to 0, a single non-blocking check.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - SocketStream::Clock::now());
      timeout = static_cast<int>(std::max<int64_t>(left.count(), 0));
    }
    pollfd p{sock, events, 0};
    int ready = poll(&p, 1, timeout);
    if (ready > 0) return p.revents;
    // After EINTR the loop polls again with the time still left; a timeout or any other error
    // gives 0.
    if (ready == 0 || errno != EINTR) return 0;
  }
}

void addressOf(int sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  auto* sa = reinterpret_cast<sockaddr*>(&addr);
  // When the address cannot be read, `ip` and `port` keep the values they had.
  if ((peer ? getpeername(sock, sa, &len) : getsockname(sock, sa, &len)) != 0) return;
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  if (getnameinfo(sa, len, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    ip = host;
    // NI_NUMERICSERV makes the service text a decimal port, which atoi converts.
    port = std::atoi(service);
  }
}

}  // namespace

SocketStream::SocketStream(int sock) : sock_(sock) {
  // httplib writes an answer's header and body separately; Nagle's algorithm
  // would hold the body back until the client's delayed ACK, 40 ms later.
  int yes = 1;
  setsockopt(sock_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

SocketStream::~SocketStream() {
  // Closing with unread input makes TCP send a reset, which can discard an answer the client has
  // not yet read; half-closing and draining first lets the answer arrive.
  shutdown(sock_, SHUT_WR);
  auto until = Clock::now() + 500ms;
  char unread[4096];
  // Draining stops on timeout, end of stream or a receive error.
  while (pollUntil(sock_, POLLIN, until) != 0 && recv(sock_, unread, sizeof unread, 0) > 0) {
  }
  close(sock_);
}

bool SocketStream::AwaitRequest(Clock::time_point until, const std::function<bool()>& stopped) {
  // Bytes already buffered mean the next request has begun arriving.
  if (bufferStart_ < bufferEnd_) return true;
  while (!stopped()) {
    auto now = Clock::now();
    if (now >= until) return false;
    // Polling in slices of at most 100 ms lets `stopped` be checked about ten times a second.
    if (pollUntil(sock_, POLLIN, std::min(until, now + 100ms)) != 0) return true;
  }
  return false;
}

bool SocketStream::awaitReadable() const {
  auto until = Clock::now() + kReadTimeout;
  if (deadline_) until = std::min(until, *deadline_);
  return pollUntil(sock_, POLLIN, until) != 0;
}

bool SocketStream::is_readable() const { return bufferStart_ < bufferEnd_ || awaitReadable(); }

bool SocketStream::is_writable() const {
  // A client that closed its end (or reset it) has gone, even while its
  // socket would still take bytes.
  short incoming = pollUntil(sock_, POLLIN, Clock::now());
  if (incoming & (POLLERR | POLLHUP | POLLNVAL)) return false;
  if (incoming & POLLIN) {
    char byte;
    // A peek of 0 bytes means the client closed its end; data waiting, such as a pipelined
    // request, is left unread.
    ssize_t peeked = recv(sock_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
  }
  // This waits without limit for room in the send buffer.
  short outgoing = pollUntil(sock_, POLLOUT, std::nullopt);
  return (outgoing & POLLOUT) && !(outgoing & (POLLERR | POLLHUP));
}

ssize_t SocketStream::read(char* ptr, size_t size) {
  if (bufferStart_ == bufferEnd_) {
    // A read that times out returns -1, like an error.
    if (!awaitReadable()) return -1;
    ssize_t got;
    do {
      got = recv(sock_, buffer_.data(), buffer_.size(), 0);
    } while (got < 0 && errno == EINTR);
    // 0 at end of stream, -1 on error, so callers can tell a closed client from a broken one.
    if (got <= 0) return got < 0 ? -1 : 0;
    bufferStart_ = 0;
    bufferEnd_ = static_cast<size_t>(got);
  }
  // A read may return fewer bytes than asked, so callers that need a given count must loop.
  size_t n = std::min(size, bufferEnd_ - bufferStart_);
  std::memcpy(ptr, buffer_.data() + bufferStart_, n);
  bufferStart_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t SocketStream::write(const char* ptr, size_t size) {
  ssize_t sent;
  do {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE; a
    // single send may be partial, and the count sent is returned.
    sent = send(sock_, ptr, size, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent < 0 ? -1 : sent;
}

void SocketStream::get_remote_ip_and_port(std::string& ip, int& port) const { addressOf(sock_, true, ip, port); }

void SocketStream::get_local_ip_and_port(std::string& ip, int& port) const { addressOf(sock_, false, ip, port); }

}  // namespace qzv::web
