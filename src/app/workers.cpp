/*
 * Counts running threads under a shared lock, so StopAndWait can raise one stop source and block
 * until the count reaches zero.
 */
#include "app/workers.h"

#include <thread>

namespace qzv::app {

bool Workers::Start(std::function<void(std::stop_token)> work) {
  {
    std::lock_guard lock(state_->mu);
    // Checked under the lock StopAndWait holds, so no thread starts after stopping began.
    if (state_->stop.stop_requested()) return false;
    ++state_->running;
  }
  std::thread([state = state_, work = std::move(work)] {
    work(state->stop.get_token());
    std::lock_guard lock(state->mu);
    --state->running;
    state->idle.notify_all();
  }).detach();
  return true;
}

void Workers::StopAndWait() {
  std::unique_lock lock(state_->mu);
  state_->stop.request_stop();
  state_->idle.wait(lock, [&] { return state_->running == 0; });
}

}  // namespace qzv::app
