// Keeps the integration's retained messages on the broker as they should be
// (see IntegrationMessages): publishes what changed, clears what is no
// longer wanted (a deleted master, discovery switched off, another root,
// the integration switched off), everything again after each connection,
// and "offline" on the status topic at a clean stop. One thread does all the
// publishing, started once the integration is first enabled, so that a
// service without it runs as before. Its rounds are at least 200 ms apart:
// a master's state goes out at most five times a second, and its last value
// always follows; what could not be published is tried again every few
// seconds.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/discovery.h"
#include "app/engine_clock.h"
#include "app/hub.h"
#include "app/views.h"
#include "app/workers.h"
#include "config/store.h"
#include "mqttc/client.h"

namespace qzv::app {

class IntegrationPublisher {
 public:
  using Views = std::function<std::vector<MasterView>()>;

  // `views` gives the masters with their figures of the moment.
  IntegrationPublisher(const config::Store& store, Hub& hub, mqttc::Client& client, Workers& workers,
                       EngineClock& clock, Views views);

  // Starts the thread once the integration is enabled; call after every
  // change of the settings. It publishes nothing before the next connection
  // or change: "online" must not go out on a connection that lacks the
  // subscription to commands. Any thread.
  void StartIfEnabled();
  // Something published may have changed (a figure of a master, the
  // settings): brings the broker in line. Any thread; returns at once.
  void Changed();
  // A connection came up: publishes everything again. Any thread.
  void OnConnected();
  // The clean stop: no round runs afterwards, and with the integration
  // enabled "offline" goes to the status topic. Any thread.
  void Stop();

 private:
  void run(std::stop_token stop);
  // One pass over what should be on the broker; false when it must be tried
  // again later (no connection yet, or publishes that failed).
  bool round(bool everything);
  // Sends `sends` in batches, recording what the broker took; says how many
  // failed and the first failure.
  std::pair<size_t, std::string> send(const std::vector<RetainedMessage>& sends);
  void warnUnpublishable(const std::vector<MasterView>& masters);
  void wake(bool everything);
  bool stopping();

  const config::Store& store_;
  Hub& hub_;
  mqttc::Client& client_;
  Workers& workers_;
  EngineClock& clock_;
  const Views views_;
  std::atomic<bool> started_ = false;

  std::mutex mu_;  // guards the three flags below
  std::condition_variable_any woken_;
  bool dirty_ = false;       // a round is due
  bool everything_ = false;  // the next round publishes everything, changed or not
  bool stopped_ = false;

  std::mutex publishing_;  // held by a round and by Stop; guards the members below
  // What this process left on the broker: topic → payload.
  std::map<std::string, std::string> published_;
  // DiscoveryOf the settings it was built from.
  std::shared_ptr<const config::Config> discoveredFrom_;
  std::vector<RetainedMessage> discovery_;
  bool failing_ = false;                  // the last round had failures, which were told
  std::set<std::string> unpublishable_;  // master identifiers already told
};

}  // namespace qzv::app
