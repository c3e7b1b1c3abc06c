// Slows down password guessing: after a few failed attempts from one client
// address, it must wait before the next, the wait doubling with every
// further failure. Not thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

namespace qzv::web {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kFreeFailures = 5;
  static constexpr std::chrono::seconds kFirstWait{1};
  static constexpr std::chrono::seconds kLongestWait{300};
  // A client that failed no more for this long starts afresh.
  static constexpr std::chrono::hours kForgetAfter{1};
  // Addresses remembered at most: beyond them the longest-quiet one is dropped.
  static constexpr size_t kMaxAddresses = 4096;

  // How long `address` must still wait before its next attempt (in whole
  // seconds, rounded up), or nothing when it may try now.
  std::optional<std::chrono::seconds> Wait(const std::string& address, Clock::time_point now) const;
  void Failed(const std::string& address, Clock::time_point now);
  void Succeeded(const std::string& address) { failures_.erase(address); }

 private:
  struct Failures {
    int count = 0;
    Clock::time_point last;
  };

  void makeRoom(Clock::time_point now);

  std::unordered_map<std::string, Failures> failures_;
};

}  // namespace qzv::web
