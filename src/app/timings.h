// The engine's fixed waits. The defaults are the service's; unit tests keep
// them and move an EngineClock of their own past them instead of waiting.
#pragma once

#include <chrono>

namespace qzv::app {

struct Timings {
  // How long after an established connection state changes may not fire
  // masters: the broker first delivers the retained states, which are no edges.
  std::chrono::milliseconds connectGuard{2'000};
  // How long after a connection the controller's description must have
  // arrived before the log warns that none came.
  std::chrono::milliseconds descriptionCheck{5'000};
};

}  // namespace qzv::app
