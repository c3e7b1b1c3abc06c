// Loopback helpers for tests that start servers.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace qzv::testing {

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

// A TCP connection to 127.0.0.1:port (a descriptor), or -1.
int ConnectLoopback(int port);

// The same from another loopback address (127.0.0.2, say), as a second
// client on the network would connect.
int ConnectLoopbackFrom(int port, const std::string& source);

// Waits until something accepts TCP connections on 127.0.0.1:port.
bool WaitForPort(int port, std::chrono::milliseconds timeout);

// Writes all of `data` to `sock`; false when the connection fails first.
bool SendAll(int sock, std::string_view data);

// What arrives on `sock` until the peer closes it (closed = true) or
// `timeout` passes (closed = false).
std::string ReadUntilClosed(int sock, std::chrono::milliseconds timeout, bool& closed);

}  // namespace qzv::testing
