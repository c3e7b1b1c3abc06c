// Threads the engine starts for itself (connection attempts, the check for
// the controller's description, paced command sequences), stopped and waited
// for before the engine goes away, so none outlives what it uses.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace qzv::app {

class Workers {
 public:
  Workers() = default;
  ~Workers() { StopAndWait(); }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Runs `work` on a thread of its own. The token it gets is raised by
  // StopAndWait. After StopAndWait nothing starts and false is returned.
  bool Start(std::function<void(std::stop_token)> work);

  // Raises every worker's stop token and waits until all have returned.
  void StopAndWait();

 private:
  // Shared with the threads: the last one to finish may still be releasing
  // the lock when StopAndWait returns and the engine is destroyed.
  struct State {
    std::mutex mu;
    std::condition_variable idle;
    int running = 0;
    std::stop_source stop;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace qzv::app
