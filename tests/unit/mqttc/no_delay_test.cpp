// TCP_NODELAY lands on the connections to the broker's port and nowhere else.
#include "mqttc/no_delay.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include <gtest/gtest.h>

#include "support/net.h"

namespace qzv::mqttc {
namespace {

// A listening socket on a free 127.0.0.1 port.
struct Listener {
  Listener() : fd(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port = ntohs(addr.sin_port);
  }
  ~Listener() { close(fd); }
  int fd;
  int port;
};

bool noDelay(int fd) {
  int value = 0;
  socklen_t size = sizeof value;
  getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &size);
  return value != 0;
}

TEST(NoDelay, OnlyTheConnectionsToThePortGetIt) {
  Listener broker, other;
  int toBroker = testing::ConnectLoopback(broker.port);
  int toOther = testing::ConnectLoopback(other.port);
  int accepted = accept(broker.fd, nullptr, nullptr);
  ASSERT_GE(toBroker, 0);
  ASSERT_GE(toOther, 0);
  ASSERT_GE(accepted, 0);

  SetNoDelayTowards(broker.port);

  EXPECT_TRUE(noDelay(toBroker));
  EXPECT_FALSE(noDelay(toOther));
  EXPECT_FALSE(noDelay(accepted));   // its peer is the client's port
  EXPECT_FALSE(noDelay(broker.fd));  // listening: no peer
  for (int fd : {toBroker, toOther, accepted}) close(fd);
}

}  // namespace
}  // namespace qzv::mqttc
