/*
 * Keeps a failure count and last failure time per address; Wait derives the remaining wait from
 * them, Failed records one more failure and Succeeded forgets the address.
 */
#include "web/login_throttle.h"

#include <algorithm>

namespace qzv::web {

std::optional<std::chrono::seconds> LoginThrottle::Wait(const std::string& address, Clock::time_point now) const {
  auto it = failures_.find(address);
  if (it == failures_.end() || it->second.count < kFreeFailures || now - it->second.last >= kForgetAfter) {
    return std::nullopt;
  }
  // The cap keeps the shift in range: 5 failures wait 1 s, 7 wait 4 s, 14 would wait 512 s and get
  // 300.
  int doublings = std::min(it->second.count - kFreeFailures, 16);
  auto wait = std::min<std::chrono::seconds>(kFirstWait * (1 << doublings), kLongestWait);
  auto left = it->second.last + wait - now;
  if (left <= Clock::duration::zero()) return std::nullopt;
  return std::chrono::ceil<std::chrono::seconds>(left);
}

void LoginThrottle::Failed(const std::string& address, Clock::time_point now) {
  auto it = failures_.find(address);
  if (it == failures_.end()) {
    makeRoom(now);
    it = failures_.emplace(address, Failures{}).first;
  } else if (now - it->second.last >= kForgetAfter) {
    it->second.count = 0;
  }
  ++it->second.count;
  it->second.last = now;
}

// Drops every forgotten record first and, if the map is still full, the one whose last failure is
// oldest.
void LoginThrottle::makeRoom(Clock::time_point now) {
  if (failures_.size() < kMaxAddresses) return;
  std::erase_if(failures_, [&](const auto& entry) { return now - entry.second.last >= kForgetAfter; });
  if (failures_.size() < kMaxAddresses) return;
  auto quietest = std::min_element(failures_.begin(), failures_.end(),
                                   [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
  failures_.erase(quietest);
}

}  // namespace qzv::web
