// Runs the web interface's handlers off the connection thread, fairly. GET
// and HEAD only read the engine's state and get a pool of their own, so they
// never wait behind a request that waits for the broker (a command, up to
// 5 s); and one client address has at most kPerClient requests running at a
// time, so that its requests cannot take every thread from the others.
#pragma once

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <deque>
#include <functional>
#include <string>
#include <unordered_map>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "web/http_message.h"

namespace qzv::web {

class HandlerPools {
 public:
  static constexpr int kReadThreads = 2;
  static constexpr int kChangeThreads = 4;
  static constexpr int kPerClient = 2;

  // Answers arrive on `io`'s thread, which must run until every answer is
  // back: each request in progress keeps it running.
  HandlerPools(Handler handler, boost::asio::io_context& io);
  // Waits for the handlers that are running.
  ~HandlerPools();
  HandlerPools(const HandlerPools&) = delete;
  HandlerPools& operator=(const HandlerPools&) = delete;

  // Has the handler answer `request`, now or once its client's earlier
  // requests are done, and calls `done` with the answer on `io`'s thread.
  // Called on `io`'s thread only.
  void Run(Request request, std::function<void(Response)> done);

 private:
  struct Job {
    Request request;
    std::function<void(Response)> done;
  };

  void start(Job job);
  void finished(const std::string& address);
  Response answer(const Request& request) const;

  Handler handler_;
  boost::asio::io_context& io_;
  boost::asio::thread_pool reads_{kReadThreads};
  boost::asio::thread_pool changes_{kChangeThreads};
  // By client address; only on io_'s thread.
  std::unordered_map<std::string, int> running_;
  std::unordered_map<std::string, std::deque<Job>> waiting_;
};

}  // namespace qzv::web
