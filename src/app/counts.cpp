/*
 * Names firing sources and keeps firing counts behind one mutex.
 */
#include "app/counts.h"

namespace qzv::app {

const char* FiringSourceName(FiringSource source) {
  switch (source) {
    case FiringSource::Trigger:
      return "trigger";
    case FiringSource::Web:
      return "web";
    case FiringSource::Schedule:
      return "schedule";
    case FiringSource::Mqtt:
      return "mqtt";
  }
  // Only a value outside the four enumerators gives an empty name.
  return "";
}

void FiringCounts::Add(const std::string& master, FiringSource source) {
  std::lock_guard lock(mu_);
  // The first firing of a pair creates its entry at zero before the increment.
  ++counts_[{master, source}];
}

std::vector<FiringCounts::Entry> FiringCounts::Read() const {
  std::lock_guard lock(mu_);
  std::vector<Entry> entries;
  for (const auto& [key, count] : counts_) entries.push_back({key.first, key.second, count});
  return entries;
}

}  // namespace qzv::app
