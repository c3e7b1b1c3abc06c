/*
 * Bookkeeping for the connection thread. ClientLimits checks the total and then the per-address
 * count before taking a place, and Release gives the place back. LogThrottle records when each
 * address was last named.
 */
#include "web/client_limits.h"

namespace qzv::web {

ClientLimits::Admission ClientLimits::Admit(const std::string& address) {
  // The total is checked before the map lookup, so a refusal by the total limit creates no entry
  // for the address.
  if (open_ >= total_) return Admission::OverTotalLimit;
  int& mine = byAddress_[address];
  if (mine >= perClient_) return Admission::OverClientLimit;
  ++mine;
  ++open_;
  return Admission::Admitted;
}

void ClientLimits::Release(const std::string& address) {
  auto it = byAddress_.find(address);
  // An address with no entry is ignored, so open_ is not lowered for it.
  if (it == byAddress_.end()) return;
  --open_;
  if (--it->second == 0) byAddress_.erase(it);
}

bool LogThrottle::Allow(const std::string& address, Clock::time_point now) {
  if (auto it = lastNamed_.find(address); it != lastNamed_.end()) {
    if (now - it->second < kPeriod) return false;
    it->second = now;
    return true;
  }
  // When the map is full, entries older than kPeriod are dropped first. If all kMaxAddresses
  // entries are still recent, the new address is refused and not stored.
  if (lastNamed_.size() >= kMaxAddresses) {
    std::erase_if(lastNamed_, [&](const auto& entry) { return now - entry.second >= kPeriod; });
    if (lastNamed_.size() >= kMaxAddresses) return false;
  }
  lastNamed_.emplace(address, now);
  return true;
}

}  // namespace qzv::web
