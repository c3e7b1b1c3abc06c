#include "support/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace qzv::testing {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace

// Binding port 0 makes the kernel pick a port, and getsockname reads the chosen port back.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = loopback(0);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("no free port");
  }
  close(fd);
  return ntohs(addr.sin_port);
}

int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = loopback(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

int ConnectLoopbackFrom(int port, const std::string& source) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from = loopback(0);
  sockaddr_in to = loopback(port);
  // Binding the source address with port 0 before connect fixes which loopback address the peer
  // sees, while the kernel still picks the port; a source that inet_pton cannot parse gives -1.
  if (fd >= 0 && inet_pton(AF_INET, source.c_str(), &from.sin_addr) == 1 &&
      bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    return fd;
  }
  if (fd >= 0) close(fd);
  return -1;
}

bool WaitForPort(int port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = ConnectLoopback(port);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    // Retries every 20 ms; a successful probe is a real connection and is closed at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool SendAll(int sock, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE, which
    // would end the test process.
    ssize_t sent = send(sock, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

std::string ReadUntilClosed(int sock, std::chrono::milliseconds timeout, bool& closed) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string got;
  closed = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{sock, POLLIN, 0};
    // A timeout or a poll failure ends the read with closed still false.
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return got;
    char chunk[4096];
    ssize_t n = recv(sock, chunk, sizeof chunk, 0);
    // Zero is the peer's orderly close; a recv error is reported as closed too.
    if (n <= 0) {
      closed = true;
      return got;
    }
    got.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace qzv::testing
