// Client connections from a chosen loopback address. The web server limits
// connections per client address, so a benchmark that plays many clients
// spreads its connections over 127.0.0.0/8; it never leaves the machine.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <vector>

namespace qzv::bench {

// "127.0.0.<last>".
std::string LoopbackAddress(int last);

// Starts a TCP connection from `source` (port chosen by the kernel) to
// 127.0.0.1:port without waiting for it: a non-blocking descriptor, or -1.
// Throws when `source` is not an address in 127.0.0.0/8.
int StartConnect(const std::string& source, int port);

// Waits until each of `socks` (from StartConnect; -1 for one that did not
// start) is connected or has failed, for `timeout` at most; whether each one
// is connected.
std::vector<bool> AwaitConnected(std::span<const int> socks, std::chrono::milliseconds timeout);

// A blocking TCP connection from `source` to 127.0.0.1:port made within
// `timeout`, or -1.
int ConnectFrom(const std::string& source, int port, std::chrono::milliseconds timeout);

}  // namespace qzv::bench
