// The limits the web interface's HTTP server keeps to, and its counts of the
// connections it refused or cut for breaking them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace qzv::web {

struct HttpLimits {
  // Open connections from one client address; a further one is closed at
  // once. A browser holds up to six per site, and an office behind one
  // address has several people with a page open each.
  int connectionsPerClient = 64;
  // Open connections in all; a further one is closed at once.
  int connections = 1024;
  // From connecting to the first byte of the first request.
  std::chrono::milliseconds firstByte{5000};
  // For a whole request header: from connecting for the first request, from
  // its first byte for a later one on a kept-alive connection.
  std::chrono::milliseconds header{10000};
  // How long a kept-alive connection waits for the first byte of its next request.
  std::chrono::milliseconds keepAlive{1000};
  // For a whole request body, from the end of its header.
  std::chrono::milliseconds body{30000};
  // For the client to take a whole answer (an event stream has no limit:
  // the events it cannot take are dropped instead).
  std::chrono::milliseconds answer{30000};
  // Requests served on one kept-alive connection before it is closed.
  int requestsPerConnection = 1000;
};

// Every count only grows; read from any thread.
struct HttpRefusals {
  std::atomic<uint64_t> overClientLimit{0};  // closed at once: its address had its connections
  std::atomic<uint64_t> overTotalLimit{0};   // closed at once: the server had its connections
  std::atomic<uint64_t> noRequest{0};        // no first byte within firstByte
  std::atomic<uint64_t> slowHeader{0};       // a header begun but not whole within header
  std::atomic<uint64_t> slowBody{0};         // a body not whole within body
  std::atomic<uint64_t> slowReader{0};       // an answer not taken within answer
  std::atomic<uint64_t> idleClosed{0};       // kept-alive, no next request within keepAlive
};

}  // namespace qzv::web
