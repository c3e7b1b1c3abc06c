// Admission of connections by client address, and how often a refused or
// cut client may be named in the activity log, so that one client (a broken
// gadget, a port scanner) can neither take every connection nor flood the log.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

namespace qzv::web {

// Counts the open connections of every client address. Not thread-safe: the
// server's one connection thread owns it.
class ClientLimits {
 public:
  enum class Admission { Admitted, OverClientLimit, OverTotalLimit };

  ClientLimits(int perClient, int total) : perClient_(perClient), total_(total) {}

  // Takes a place for a new connection from `address`, or says which limit
  // refuses it (and takes none).
  Admission Admit(const std::string& address);
  // Gives back the place of a connection from `address` that has ended.
  void Release(const std::string& address);

  int Open() const { return open_; }

 private:
  int perClient_;
  int total_;
  int open_ = 0;
  std::unordered_map<std::string, int> byAddress_;
};

// Says whether a client may be named in the log now: at most once a minute
// per address. Remembers at most kMaxAddresses addresses; when more clients
// misbehave within a minute, the excess goes unnamed rather than using
// memory without bound. Not thread-safe.
class LogThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes kPeriod{1};
  static constexpr size_t kMaxAddresses = 4096;

  // True when `address` was not named within kPeriod before `now`; then
  // counts this as its naming.
  bool Allow(const std::string& address, Clock::time_point now);

 private:
  std::unordered_map<std::string, Clock::time_point> lastNamed_;
};

}  // namespace qzv::web
