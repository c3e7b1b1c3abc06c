// Runs jobs on one thread at the moment each is due, in due order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace qzv::sim {

class Scheduler {
 public:
  using Clock = std::chrono::steady_clock;

  Scheduler() : thread_([this](std::stop_token stop) { run(stop); }) {}

  // Runs `job` on the scheduler's thread once `delay` has passed.
  void After(std::chrono::milliseconds delay, std::function<void()> job) {
    std::lock_guard lock(mu_);
    jobs_.emplace(Clock::now() + delay, std::move(job));
    changed_.notify_one();
  }

 private:
  void run(std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
      if (jobs_.empty()) {
        changed_.wait(lock, stop, [&] { return !jobs_.empty(); });
        continue;
      }
      auto due = jobs_.begin()->first;
      if (Clock::now() < due) {
        changed_.wait_until(lock, stop, due, [&] { return jobs_.begin()->first < due; });
        continue;
      }
      auto job = std::move(jobs_.begin()->second);
      jobs_.erase(jobs_.begin());
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable_any changed_;
  std::multimap<Clock::time_point, std::function<void()>> jobs_;
  std::jthread thread_;  // last: stopped and joined before the rest goes
};

}  // namespace qzv::sim
