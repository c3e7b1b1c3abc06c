// Sends the commands of firings and keeps each master's record of its latest
// firing. A paced sequence runs on a thread of its own, one per master: a
// newer firing of the same master cancels the one still running. An unpaced
// sequence runs on the caller's thread (the broker's delivery thread for a
// trigger, an HTTP handler's for a firing by hand).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "app/action.h"
#include "app/counts.h"
#include "app/engine_clock.h"
#include "app/hub.h"
#include "app/views.h"
#include "app/workers.h"
#include "config/config.h"
#include "devices/device.h"
#include "mqttc/client.h"

namespace qzv::app {

class Sequencer {
 public:
  // One firing's commands, as decided.
  struct Sequence {
    config::Master master;                 // as the firing was decided on
    std::string login;                     // root of the command topics
    std::vector<devices::Device> targets;  // in load order
    Action action = Action::Off;
    std::string source;  // trigger identifier, "web" or "расписание HH:MM"
  };

  // `recorded` is called on the sequence's thread after each firing record
  // that browsers should see: every progress step and the end.
  Sequencer(mqttc::Client& client, Hub& hub, EngineCounts& counts, Workers& workers, EngineClock& clock,
            std::function<void()> recorded);

  // Sends the sequence's commands: paced ones in the background, unpaced
  // ones before it returns. Any thread.
  void Run(Sequence seq);

  // The latest firing record of each master that fired; any thread.
  std::map<std::string, FireInfo> Records() const;

 private:
  std::stop_source begin(const std::string& id);
  void end(const std::string& id, const std::stop_source& own);
  void run(const Sequence& seq, const std::stop_source& cancel, const std::stop_token& shutdown);
  void record(const std::string& id, FireInfo info);

  mqttc::Client& client_;
  Hub& hub_;
  EngineCounts& counts_;
  Workers& workers_;
  EngineClock& clock_;
  std::function<void()> recorded_;

  mutable std::mutex mu_;  // guards the two maps below
  std::map<std::string, std::stop_source> running_;  // paced sequences by master
  std::map<std::string, FireInfo> records_;
};

}  // namespace qzv::app
