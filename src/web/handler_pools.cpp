/*
 * Run counts running jobs per client address under mu_, and a job beyond kPerClient waits in that
 * address's queue. start posts a job to the read pool or the change pool with a work guard on io_.
 * When a handler returns, finished either passes the running place to the address's next waiting
 * job or releases it. That next job is started before done is called.
 */
#include "web/handler_pools.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

namespace qzv::web {

namespace asio = boost::asio;

HandlerPools::HandlerPools(Handler handler, asio::io_context& io) : handler_(std::move(handler)), io_(io) {}

HandlerPools::~HandlerPools() {
  // Both pools are joined so that no posted handler still runs while the object is destroyed.
  reads_.join();
  changes_.join();
}

void HandlerPools::Run(Request request, std::function<void(Response)> done) {
  {
    std::lock_guard lock(mu_);
    int& running = running_[request.ClientAddress];
    if (running >= kPerClient) {
      waiting_[request.ClientAddress].push_back(Job{std::move(request), std::move(done)});
      return;
    }
    ++running;
  }
  start(Job{std::move(request), std::move(done)});
}

void HandlerPools::start(Job job) {
  bool reads = job.request.Method == "GET" || job.request.Method == "HEAD";
  // The work guard keeps io_ from running out of work while the answer is being computed; it is
  // reset only after done has run.
  asio::post(reads ? reads_ : changes_, [this, job = std::move(job), work = asio::make_work_guard(io_)]() mutable {
    Response res = answer(job.request);
    // The next job is started before done is called, so a freed place passes straight to the
    // waiting job, which is never left queued behind it.
    if (auto next = finished(job.request.ClientAddress)) start(std::move(*next));
    job.done(std::move(res));
    work.reset();
  });
}

std::optional<HandlerPools::Job> HandlerPools::finished(const std::string& address) {
  std::lock_guard lock(mu_);
  auto waiting = waiting_.find(address);
  if (waiting == waiting_.end()) {
    // An address's count is erased when it reaches zero, so running_ holds only addresses with
    // requests in progress.
    if (--running_[address] == 0) running_.erase(address);
    return std::nullopt;
  }
  Job next = std::move(waiting->second.front());
  waiting->second.pop_front();
  if (waiting->second.empty()) waiting_.erase(waiting);
  return next;  // takes the place of the one that finished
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
