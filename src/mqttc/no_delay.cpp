/*
 * Finds this process's descriptors that are TCP sockets connected to a given peer port, by listing
 * /proc/self/fd, and turns on TCP_NODELAY for each of them.
 */
#include "mqttc/no_delay.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <charconv>
#include <filesystem>
#include <string>

namespace qzv::mqttc {
namespace {

int peerPort(int fd) {
  int protocol = 0;
  socklen_t size = sizeof protocol;
  // Descriptors that are not sockets make getsockopt fail, and non-TCP sockets are excluded by the
  // protocol check. Both return -1, which never equals a port in 1–65535.
  if (getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &size) != 0 || protocol != IPPROTO_TCP) return -1;
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return -1;
  if (peer.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port);
  if (peer.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(peer).sin6_port);
  return -1;
}

}  // namespace

std::vector<int> SocketsTowards(int port) {
  std::vector<int> sockets;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::string name = entry.path().filename().string();
    int fd = -1;
    // Names that are not numbers are skipped. The iterator's own directory descriptor is listed
    // too, but it is not a socket, so it never matches.
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec == std::errc() && peerPort(fd) == port) {
      sockets.push_back(fd);
    }
  }
  return sockets;
}

void SetNoDelayTowards(int port) {
  for (int fd : SocketsTowards(port)) {
    int on = 1;
    // A failure here is ignored, so the remaining sockets are still set.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
}

}  // namespace qzv::mqttc
