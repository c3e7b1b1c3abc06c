/*
 * Keeps one outstanding probe per loop. Check posts a new probe to each loop that answered its
 * last one, and marks a loop stalled once its probe has waited the bound, logging each change of
 * that flag. Stalled reads the same flags for the health answer.
 */
#include "service/loop_watch.h"

#include <utility>

namespace qzv::service {

LoopWatch::LoopWatch(std::vector<Loop> loops, std::chrono::milliseconds bound, Log log)
    : bound_(bound), log_(std::move(log)), loops_(loops.size()) {
  // The vector is sized in the initialiser because Watched holds atomics and cannot be moved; only
  // each Loop is moved in.
  for (size_t i = 0; i < loops.size(); ++i) loops_[i].loop = std::move(loops[i]);
}

bool LoopWatch::Check(Clock::time_point now) {
  bool allAnswer = true;
  for (auto& watched : loops_) {
    auto& pending = watched.pending;
    if (pending && !pending->answered) {
      // exchange makes the error line appear once per stall, not on every check.
      if (now - pending->posted >= bound_ && !watched.stalled.exchange(true)) {
        log_(LogLevel::Error, watched.loop.name + " не отвечает");
      }
      // A probe still under the bound counts as answering.
      allAnswer = allAnswer && !watched.stalled;
      continue;
    }
    if (watched.stalled.exchange(false)) log_(LogLevel::Ok, watched.loop.name + " снова отвечает");
    pending = std::make_shared<Pending>();
    pending->posted = now;
    watched.loop.probe([answer = pending] { answer->answered = true; });
  }
  return allAnswer;
}

std::optional<std::string> LoopWatch::Stalled() const {
  for (const auto& watched : loops_) {
    if (watched.stalled) return watched.loop.id;
  }
  return std::nullopt;
}

}  // namespace qzv::service
