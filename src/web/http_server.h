// The HTTP/1.1 server of the web interface. Every connection is served on a
// thread of its own, so open event streams never starve other requests; at
// most kMaxConnections at once, further ones are closed at once, so slow
// clients cannot pile up threads. A request's header must arrive within
// kHeaderTimeLimit; its body is read whole before the handler runs (at most
// kMaxBodyBytes, request_body.h); answers are written as slowly as the client
// reads (an event stream may stay open for days). Shutdown is bounded by a
// deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <httplib.h>

#include "common/error.h"

namespace qzv::web {

class HttpServer {
 public:
  static constexpr int kMaxConnections = 200;
  static constexpr std::chrono::seconds kHeaderTimeLimit{10};

  // Sets up the server; `handler` answers every request, whatever its method
  // and path, with the request's body already read.
  explicit HttpServer(httplib::Server::Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on `addr` ("host:port", ":port" or "[v6]:port") and serves until
  // Shutdown. Fails when the address is malformed or cannot be taken (a port
  // already in use, no permission), or when accepting fails.
  Result<void> ListenAndServe(const std::string& addr);

  // Stops accepting connections, ends those waiting for a request, and waits
  // up to `deadline` for ListenAndServe to return and the requests in
  // progress to end. Returns false when some are still open then: their
  // threads still use this server and what its handler uses. Safe to call
  // before or while ListenAndServe starts.
  bool Shutdown(std::chrono::milliseconds deadline);

 private:
  class Front;

  // Counts the connection threads so that Shutdown can wait for them; shared
  // with the threads, which may outlive a Shutdown that gave up on them.
  struct Connections {
    std::mutex mu;
    std::condition_variable idle;
    int open = 0;
  };

  std::mutex mu_;
  std::condition_variable stateChanged_;
  bool stopping_ = false;  // Shutdown was called
  bool serving_ = false;   // ListenAndServe is between binding and returning

  std::shared_ptr<Connections> connections_ = std::make_shared<Connections>();
  std::unique_ptr<Front> server_;
};

}  // namespace qzv::web
