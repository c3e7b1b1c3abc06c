// Whether the service's own loops still answer: the broker connection's
// delivery thread and the web server's accept loop, say. The watchdog pings
// only while they do, and the health answer reports the first that stopped.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log_level.h"

namespace qzv::service {

class LoopWatch {
 public:
  using Clock = std::chrono::steady_clock;
  // Posts a check into a loop, which calls `answered` (on any thread) once it
  // gets to it. A loop that ended on purpose answers at once.
  using Probe = std::function<void(std::function<void()> answered)>;
  // Receives a line for the activity log: a level and a Russian text.
  using Log = std::function<void(LogLevel level, const std::string& text)>;

  struct Loop {
    std::string id;    // what the health answer names, e.g. "delivery"
    std::string name;  // the loop in Russian, for the activity log
    Probe probe;
  };

  // Watches `loops`; a loop stops answering once a check has waited `bound`.
  LoopWatch(std::vector<Loop> loops, std::chrono::milliseconds bound, Log log);
  LoopWatch(const LoopWatch&) = delete;
  LoopWatch& operator=(const LoopWatch&) = delete;

  // Takes the answers that came, posts a new check to every loop that
  // answered its last one, and logs once at level "error" "<name> не
  // отвечает" for a loop whose check has waited the bound, and at level
  // "ok" "<name> снова отвечает" when it answers after all. True while every
  // loop answers. Called from one thread at a time.
  bool Check(Clock::time_point now);

  // The id of the first loop that stopped answering; nullopt while all
  // answer. Safe from any thread.
  std::optional<std::string> Stalled() const;

 private:
  // One check on its way through a loop; shared with the loop, which may
  // answer after the watch is gone.
  struct Pending {
    std::atomic<bool> answered = false;
    Clock::time_point posted;
  };
  struct Watched {
    Loop loop;
    std::shared_ptr<Pending> pending;  // null before the first check
    std::atomic<bool> stalled = false;
  };

  const std::chrono::milliseconds bound_;
  const Log log_;
  std::vector<Watched> loops_;  // sized once: its entries never move
};

}  // namespace qzv::service
