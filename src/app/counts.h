// What the engine counts as it happens, for the metrics. Every count only
// grows; any thread may add or read.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qzv::app {

struct EngineCounts {
  // Broker messages by what they carry.
  std::atomic<uint64_t> stateMessages{0};        // a device's state
  std::atomic<uint64_t> descriptionMessages{0};  // the controller's description
  std::atomic<uint64_t> otherMessages{0};        // anything else under the subscriptions
  // Commands to loads, of firings and by hand, by how their publication ended.
  std::atomic<uint64_t> commandsPublished{0};
  std::atomic<uint64_t> commandsFailed{0};
  // Paced sequences a newer firing cut short.
  std::atomic<uint64_t> sequencesCancelled{0};
};

// What set a firing off.
enum class FiringSource { Trigger, Web, Schedule, Mqtt };

const char* FiringSourceName(FiringSource source);

// Firings by master and source. Masters come and go, so the counts sit in a
// map behind a lock; a firing is rare enough for that.
class FiringCounts {
 public:
  struct Entry {
    std::string master;  // identifier
    FiringSource source;
    uint64_t count;
  };

  void Add(const std::string& master, FiringSource source);
  // Every master and source that fired, ordered by master, then source.
  std::vector<Entry> Read() const;

 private:
  mutable std::mutex mu_;
  std::map<std::pair<std::string, FiringSource>, uint64_t> counts_;
};

}  // namespace qzv::app
