// Keeps the integration's retained messages on the broker as they should be
// (see IntegrationMessages): publishes what changed, clears what is no
// longer wanted (a deleted master, discovery switched off, another root,
// the integration switched off), everything again after each connection,
// and "offline" on the status topic at a clean stop. One thread does all the
// publishing, started once the integration is first enabled, so that a
// service without it runs as before. Its rounds are at least 200 ms apart:
// a master's state goes out at most five times a second, and its last value
// always follows.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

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

  // The settings may have changed: starts the thread once the integration
  // is enabled, and brings the broker in line. Any thread.
  void Refresh();
  // A figure of some master may have changed. Any thread; returns at once.
  void Changed();
  // A connection came up: publishes everything again. Any thread.
  void OnConnected();
  // The clean stop: no round runs afterwards, and with the integration
  // enabled "offline" goes to the status topic. Any thread.
  void Stop();

 private:
  void run(std::stop_token stop);
  void round(bool everything);
  void wake(bool everything);

  const config::Store& store_;
  Hub& hub_;
  mqttc::Client& client_;
  Workers& workers_;
  EngineClock& clock_;
  const Views views_;
  std::atomic<bool> started_ = false;

  std::mutex mu_;  // guards the three below
  std::condition_variable_any woken_;
  bool dirty_ = false;       // a round is due
  bool everything_ = false;  // the next round publishes everything, changed or not
  bool stopped_ = false;

  std::mutex publishing_;  // held by a round and by Stop; guards published_
  // What this process left on the broker: topic → payload.
  std::map<std::string, std::string> published_;
};

}  // namespace qzv::app
