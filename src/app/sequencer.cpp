/*
 * Publishes a master's on or off command to its target devices, either at once on the caller's
 * thread or paced by StepMs on a worker thread. A paced run registers a stop source per master in
 * running_, so a newer firing of the same master, or service shutdown, cancels it at its next
 * pause. After every progress record stored in records_, recorded_ runs. mu_ guards both maps.
 */
#include "app/sequencer.h"

#include <fmt/format.h>

#include "app/topics.h"
#include "common/clock.h"

namespace qzv::app {

Sequencer::Sequencer(mqttc::Client& client, Hub& hub, EngineCounts& counts, Workers& workers, EngineClock& clock,
                     std::function<void()> recorded)
    : client_(client), hub_(hub), counts_(counts), workers_(workers), clock_(clock), recorded_(std::move(recorded)) {}

void Sequencer::Run(Sequence seq) {
  if (seq.master.StepMs == 0) {
    // An unpaced sequence is not registered and gets a stop source with no stop state, so nothing
    // can cancel it; it runs to the end on the calling thread.
    run(seq, std::stop_source(std::nostopstate), {});
    return;
  }
  std::string id = seq.master.ID;
  std::stop_source cancel = begin(id);
  // The worker owns the moved sequence and its own copy of cancel, which shares stop state with
  // the registered one.
  bool started = workers_.Start([this, seq = std::move(seq), cancel](std::stop_token shutdown) mutable {
    // Shutting down cancels the sequence as a newer firing would.
    std::stop_callback onShutdown(shutdown, [cancel]() mutable { cancel.request_stop(); });
    run(seq, cancel, shutdown);
  });
  // If no worker was started, the registration is removed so that a run which never began does not
  // stay registered.
  if (!started) end(id, cancel);
}

std::map<std::string, FireInfo> Sequencer::Records() const {
  std::lock_guard lock(mu_);
  return records_;
}

// Requests stop on any running sequence of this master before replacing its entry. stop_source
// equality compares shared stop state, which end relies on.
std::stop_source Sequencer::begin(const std::string& id) {
  std::stop_source fresh;
  std::lock_guard lock(mu_);
  if (auto running = running_.find(id); running != running_.end()) running->second.request_stop();
  running_[id] = fresh;
  return fresh;
}

void Sequencer::end(const std::string& id, const std::stop_source& own) {
  std::lock_guard lock(mu_);
  // A newer firing may have registered its own sequence meanwhile; that one
  // must stay cancellable by the next firing.
  if (auto registered = running_.find(id); registered != running_.end() && registered->second == own) {
    running_.erase(registered);
  }
}

void Sequencer::record(const std::string& id, FireInfo info) {
  std::lock_guard lock(mu_);
  records_[id] = std::move(info);
}

void Sequencer::run(const Sequence& seq, const std::stop_source& cancel, const std::stop_token& shutdown) {
  const config::Master& m = seq.master;
  const std::string verb = seq.action == Action::Off ? "выключение" : "включение";
  // Only Action::On publishes the On power name; every other action publishes Off.
  const std::string payload(devices::PowerName(seq.action == Action::On ? devices::Power::On : devices::Power::Off));
  const int total = static_cast<int>(seq.targets.size());
  const bool paced = m.StepMs > 0;
  int sent = 0;
  int failed = 0;
  // Reads sent when called, not when defined, so each record carries the count published so far.
  auto fireInfo = [&](bool inProgress) {
    return FireInfo{.Time = FormatTimeOfDay(std::chrono::system_clock::now()),
                    .Source = seq.source,
                    .Action = seq.action,
                    .Applied = sent,
                    .Total = total,
                    .InProgress = inProgress};
  };
  auto tally = [&](const std::string& topic, const Result<void>& published) {
    if (published) {
      ++sent;
      ++counts_.commandsPublished;
    } else {
      ++failed;
      ++counts_.commandsFailed;
      hub_.Log(LogLevel::Error, fmt::format("Публикация в {} не удалась: {}", topic, published.error().text));
    }
  };
  std::vector<std::string> topics;
  for (const devices::Device& target : seq.targets) topics.push_back(commandTopic(seq.login, target.ID, target.Property));

  if (paced) {
    hub_.Log(LogLevel::Info, fmt::format("«{}»: {} — {} устройств с паузой {} мс (источник: {})", m.Name, verb, total,
                                         m.StepMs, seq.source));
    for (int i = 0; i < total; ++i) {
      // Each pause starts once the previous command's publication has ended.
      if (i > 0 && !clock_.SleepFor(cancel.get_token(), std::chrono::milliseconds(m.StepMs))) {
        // The sleep also ends on shutdown, through the callback set up in Run. The shutdown token
        // tells the two apart, and only a newer firing leaves a cancelled record.
        end(m.ID, cancel);
        // A stopping service leaves no record of the commands it did not send.
        if (shutdown.stop_requested()) return;
        ++counts_.sequencesCancelled;
        hub_.Log(LogLevel::Warn,
                 fmt::format("«{}»: последовательность прервана — отправлено {} из {}", m.Name, sent, total));
        record(m.ID, fireInfo(false));
        recorded_();
        return;
      }
      const std::string& topic = topics[static_cast<size_t>(i)];
      tally(topic, client_.Publish(topic, payload, false));
      record(m.ID, fireInfo(i < total - 1));
      recorded_();
    }
    end(m.ID, cancel);
  } else {
    // One connection keeps the commands' order at the broker, so they may all
    // be in flight at once; their outcomes are still taken in load order.
    std::vector<mqttc::PendingPublish> inFlight;
    inFlight.reserve(topics.size());
    for (const std::string& topic : topics) inFlight.push_back(client_.PublishAsync(topic, payload, false));
    for (size_t i = 0; i < topics.size(); ++i) tally(topics[i], inFlight[i].Wait());
  }
  // For a paced run this repeats the last step's record, already not in progress, with a fresh
  // time.
  record(m.ID, fireInfo(false));
  hub_.Log(failed == 0 ? LogLevel::Ok : LogLevel::Warn,
           fmt::format("«{}»: {} — команд отправлено {} из {} (источник: {})", m.Name, verb, sent, total, seq.source));
  recorded_();
}

}  // namespace qzv::app
