#include "web/handler_pools.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

namespace qzv::web {

namespace asio = boost::asio;

HandlerPools::HandlerPools(Handler handler, asio::io_context& io) : handler_(std::move(handler)), io_(io) {}

HandlerPools::~HandlerPools() {
  reads_.join();
  changes_.join();
}

void HandlerPools::Run(Request request, std::function<void(Response)> done) {
  std::string address = request.ClientAddress;
  Job job{std::move(request), std::move(done)};
  if (running_[address] >= kPerClient) return waiting_[address].push_back(std::move(job));
  start(std::move(job));
}

void HandlerPools::start(Job job) {
  ++running_[job.request.ClientAddress];
  bool reads = job.request.Method == "GET" || job.request.Method == "HEAD";
  // A connection that waits for its answer has nothing pending on io_: the
  // guard keeps io_ running until the answer is back.
  asio::post(reads ? reads_ : changes_, [this, job = std::move(job), work = asio::make_work_guard(io_)]() mutable {
    Response res = answer(job.request);
    asio::post(io_, [this, address = std::move(job.request.ClientAddress), done = std::move(job.done),
                     res = std::move(res)]() mutable {
      finished(address);
      done(std::move(res));
    });
    work.reset();
  });
}

void HandlerPools::finished(const std::string& address) {
  auto waiting = waiting_.find(address);
  if (waiting == waiting_.end()) {
    if (--running_[address] == 0) running_.erase(address);
    return;
  }
  --running_[address];
  Job next = std::move(waiting->second.front());
  waiting->second.pop_front();
  if (waiting->second.empty()) waiting_.erase(waiting);
  start(std::move(next));
}

Response HandlerPools::answer(const Request& request) const {
  Response res;
  try {
    handler_(request, res);
  } catch (...) {
    // A fault of one answer must not end the service.
    res = Response();
    res.Status = 500;
  }
  return res;
}

}  // namespace qzv::web
