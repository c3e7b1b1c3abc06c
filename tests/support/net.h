// Loopback helpers for tests that start servers.
#pragma once

#include <chrono>
#include <string>

namespace qzv::testing {

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

// A TCP connection to 127.0.0.1:port (a descriptor), or -1.
int ConnectLoopback(int port);

// Waits until something accepts TCP connections on 127.0.0.1:port.
bool WaitForPort(int port, std::chrono::milliseconds timeout);

}  // namespace qzv::testing
