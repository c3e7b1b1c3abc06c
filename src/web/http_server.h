// The HTTP/1.1 server of the web interface: every connection on a thread of
// its own (open event streams must never starve other requests), a 10-second
// limit for each read of a request, idle kept-alive connections closed after
// a second, no limit for writing (a stream may stay open for days), and a
// shutdown bounded by a deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <httplib.h>

#include "common/error.h"

namespace qzv::web {

class HttpServer {
 public:
  // Sets up the server; `routes` registers the handlers on it.
  explicit HttpServer(const std::function<void(httplib::Server&)>& routes);

  // Listens on `addr` ("host:port", ":port" or "[v6]:port") and serves until
  // Shutdown. Fails when the address is malformed or cannot be taken (a port
  // already in use, no permission), or when accepting fails.
  Result<void> ListenAndServe(const std::string& addr);

  // Stops accepting connections and waits up to `deadline` for
  // ListenAndServe to return and the connections in progress to end. Returns
  // false when some are still open then: their threads still use this server
  // and what its handlers use. Safe to call before or while ListenAndServe starts.
  bool Shutdown(std::chrono::milliseconds deadline);

 private:
  // Counts the connection threads so that Shutdown can wait for them, and
  // outlives the task queue httplib destroys when listening ends.
  struct Connections {
    std::mutex mu;
    std::condition_variable idle;
    int open = 0;
  };

  std::mutex mu_;
  std::condition_variable stateChanged_;
  bool stopping_ = false;  // Shutdown was called
  bool serving_ = false;   // ListenAndServe is between binding and returning

  httplib::Server server_;
  std::shared_ptr<Connections> connections_ = std::make_shared<Connections>();
};

}  // namespace qzv::web
