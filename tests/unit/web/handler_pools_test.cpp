#include "web/handler_pools.h"

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

namespace qzv::web {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// One client's handlers block, as one waiting for a frozen broker does: they
// may hold back that client's own later requests, but never another client's
// request nor a read.
TEST(HandlerPools, ABlockedClientHoldsBackOnlyItself) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread serving([&] { io.run(); });

  std::mutex mu;
  std::condition_variable changed;
  bool released = false;
  int blockedNow = 0;
  int blockedAtOnce = 0;
  std::vector<std::string> answered;
  auto has = [&](const std::string& body) { return std::ranges::find(answered, body) != answered.end(); };

  {
    HandlerPools pools(
        [&](const Request& req, Response& res) {
          std::unique_lock lock(mu);
          if (req.ClientAddress == "10.0.0.1") {
            blockedAtOnce = std::max(blockedAtOnce, ++blockedNow);
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
            --blockedNow;
          }
          res.Body = req.ClientAddress + " " + req.Method + " " + req.Path;
        },
        io);
    auto send = [&](std::string address, std::string method, std::string path) {
      Request req;
      req.Method = method;
      req.Path = path;
      req.ClientAddress = address;
      asio::post(io, [&, req] {
        pools.Run(req, [&](Response res) {
          std::lock_guard lock(mu);
          answered.push_back(res.Body);
          changed.notify_all();
        });
      });
    };
    for (int i = 0; i < 6; ++i) send("10.0.0.1", "POST", "/api/devices/set");
    send("10.0.0.2", "GET", "/api/state");
    send("10.0.0.3", "POST", "/api/masters");

    std::unique_lock lock(mu);
    EXPECT_TRUE(changed.wait_for(lock, 10s, [&] {
      return has("10.0.0.2 GET /api/state") && has("10.0.0.3 POST /api/masters");
    })) << "requests of other clients waited for a blocked one";
    // The blocked client's second request may reach its thread only after the
    // others are answered; wait for it rather than assume an order.
    changed.wait_for(lock, 10s, [&] { return blockedNow >= HandlerPools::kPerClient; });
    EXPECT_EQ(blockedAtOnce, HandlerPools::kPerClient);
    released = true;
    changed.notify_all();
    EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return answered.size() == 8; })) << answered.size();
    lock.unlock();
    // The serving thread may still be inside its last Run, waking a pool that
    // has already answered: it ends before the pools go.
    work.reset();
    serving.join();
  }
}

}  // namespace
}  // namespace qzv::web
