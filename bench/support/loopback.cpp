#include "support/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "support/report.h"

namespace qzv::bench {
namespace {

sockaddr_in loopbackAddress(in_addr_t address, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = address;
  return addr;
}

in_addr_t parseLoopback(const std::string& text) {
  in_addr parsed{};
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1 || (ntohl(parsed.s_addr) >> 24) != 127)
    throw std::runtime_error("not a loopback address: " + text);
  return parsed.s_addr;
}

bool connectSucceeded(int sock) {
  int error = 0;
  socklen_t len = sizeof error;
  // For a non-blocking connect, POLLOUT says only that the attempt ended; SO_ERROR tells whether
  // it ended in success or in refusal.
  return getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
}

}  // namespace

std::string LoopbackAddress(int last) { return "127.0.0." + std::to_string(last); }

int StartConnect(const std::string& source, int port) {
  sockaddr_in from = loopbackAddress(parseLoopback(source), 0);
  sockaddr_in to = loopbackAddress(htonl(INADDR_LOOPBACK), port);
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (sock < 0) return -1;
  // Without it bind() takes a port for good before knowing the destination,
  // and a thousand connections from one address would use up the range sooner.
  int yes = 1;
  setsockopt(sock, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &yes, sizeof yes);
  // EINPROGRESS is the normal answer of a non-blocking connect still under way; any other failure
  // closes the socket and yields -1.
  if (bind(sock, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      (connect(sock, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
    close(sock);
    return -1;
  }
  return sock;
}

std::vector<bool> AwaitConnected(std::span<const int> socks, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  std::vector<bool> connected(socks.size(), false);
  std::vector<pollfd> pending;
  size_t left = 0;
  for (int sock : socks) {
    pending.push_back({sock, POLLOUT, 0});
    // Descriptors of -1 stay in the poll set, where poll ignores them, so indexes keep matching
    // `socks`; only started sockets count toward `left`.
    left += sock >= 0;
  }
  while (left > 0) {
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // A timeout or a failed poll ends the wait, and every socket still pending stays false.
    if (wait.count() <= 0 || poll(pending.data(), pending.size(), static_cast<int>(wait.count())) <= 0) break;
    for (size_t i = 0; i < pending.size(); ++i) {
      if (pending[i].fd < 0 || pending[i].revents == 0) continue;
      connected[i] = connectSucceeded(pending[i].fd);
      pending[i].fd = -1;  // poll skips it from now on
      --left;
    }
  }
  return connected;
}

int ConnectFrom(const std::string& source, int port, std::chrono::milliseconds timeout) {
  int sock = StartConnect(source, port);
  if (sock < 0) return -1;
  if (!AwaitConnected(std::span(&sock, 1), timeout)[0]) {
    close(sock);
    return -1;
  }
  fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) & ~O_NONBLOCK);
  return sock;
}

}  // namespace qzv::bench
