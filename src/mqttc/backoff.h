// Pauses that grow while reconnection attempts keep failing.
#pragma once

#include <algorithm>
#include <chrono>

namespace qzv::mqttc {

// Hands out `first`, then twice the previous pause after each use, never more
// than `longest`, until reset.
class Backoff {
 public:
  Backoff(std::chrono::milliseconds first, std::chrono::milliseconds longest)
      : first_(first), longest_(longest), next_(first) {}

  std::chrono::milliseconds next() {
    std::chrono::milliseconds pause = next_;
    next_ = std::min(next_ * 2, longest_);
    return pause;
  }
  void reset() { next_ = first_; }

 private:
  std::chrono::milliseconds first_;
  std::chrono::milliseconds longest_;
  std::chrono::milliseconds next_;
};

}  // namespace qzv::mqttc
