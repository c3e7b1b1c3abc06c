// Runs the web interface's handlers off the connection threads, fairly. GET
// and HEAD only read the engine's state and get a pool of their own, so they
// never wait behind a request that waits for the broker (a command, up to
// 5 s); and one client address has at most kPerClient requests running at a
// time, so that its requests cannot take every thread from the others.
#pragma once

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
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

  // Each request in progress keeps `io` running, so that the connection
  // waiting for its answer is still served when the answer comes.
  HandlerPools(Handler handler, boost::asio::io_context& io);
  // Waits for the handlers that are running.
  ~HandlerPools();
  HandlerPools(const HandlerPools&) = delete;
  HandlerPools& operator=(const HandlerPools&) = delete;

  // Has the handler answer `request`, now or once its client's earlier
  // requests are done, and calls `done` with the answer on the thread that
  // ran it. Safe from any thread.
  void Run(Request request, std::function<void(Response)> done);

 private:
  struct Job {
    Request request;
    std::function<void(Response)> done;
  };

  void start(Job job);
  // The next waiting job of `address`, which then counts as running.
  std::optional<Job> finished(const std::string& address);
  Response answer(const Request& request) const;

  Handler handler_;
  boost::asio::io_context& io_;
  boost::asio::thread_pool reads_{kReadThreads};
  boost::asio::thread_pool changes_{kChangeThreads};

  std::mutex mu_;  // guards the counts by client address
  std::unordered_map<std::string, int> running_;
  std::unordered_map<std::string, std::deque<Job>> waiting_;
};

}  // namespace qzv::web
