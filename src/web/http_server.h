// The HTTP/1.1 server of the web interface. Connections are state, not
// threads: two threads (the caller of ListenAndServe and one more) accept and
// serve every socket, each connection on a strand of its own; handlers run on
// small pools of their own (handler_pools.h), and an open event stream
// costs a buffer until its client goes. No client can take what others need:
// each address gets a few connections (HttpLimits), a request's header must
// arrive within a time limit, and an idle connection is closed. Request
// bodies are read whole before the handler runs (at most kMaxBodyBytes);
// answers are written as slowly as the client reads. Shutdown is bounded by
// a deadline. Given a TLS identity it speaks HTTPS only, under the same
// limits: the handshake counts into the first request's header time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/error.h"
#include "web/http_limits.h"
#include "web/http_message.h"
#include "web/tls_identity.h"

namespace qzv::web {

class HttpServer {
 public:
  // Receives a Russian warning for the activity log about a client that was
  // refused or cut, at most once a minute per client address; called on the
  // connection thread.
  using Notice = std::function<void(const std::string& text)>;

  // Sets up the server; `handler` answers every request, whatever its method
  // and path, with the request's body already read. With `tls` it speaks
  // HTTPS only.
  explicit HttpServer(Handler handler, HttpLimits limits = {}, Notice notice = {},
                      std::shared_ptr<const TlsIdentity> tls = nullptr);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on `addr` ("host:port", ":port" or "[v6]:port") and serves on
  // the calling thread and one more until Shutdown and the end of the last
  // connection. Calls `listening`, when given, once the address is taken.
  // Fails when the address is malformed or cannot be taken (a port already
  // in use, no permission).
  Result<void> ListenAndServe(const std::string& addr, const std::function<void()>& listening = {});

  // Stops accepting connections, ends those waiting for a request, and waits
  // up to `deadline` for ListenAndServe to return: for the requests in
  // progress and the open streams to end. Returns false when some are still
  // open then: they still use this server and what its handler uses. Safe to
  // call before or while ListenAndServe starts, and again after it gave up.
  bool Shutdown(std::chrono::milliseconds deadline);

  // Connections refused or cut so far.
  const HttpRefusals& Refusals() const;

  // Posts a check to the loop that accepts connections, which calls
  // `answered` on its thread when it gets to it (once serving has begun);
  // after Shutdown it answers at once. Safe from any thread.
  void Probe(std::function<void()> answered);

 private:
  class Core;

  std::mutex mu_;
  std::condition_variable stateChanged_;
  bool stopping_ = false;  // Shutdown was called
  bool serving_ = false;   // ListenAndServe is between binding and returning

  std::unique_ptr<Core> core_;
};

}  // namespace qzv::web
