// Command sequences, firing records and the snapshots of "restore" masters.
#include <algorithm>

#include <fmt/format.h>

#include "app/app.h"
#include "app/topics.h"
#include "common/clock.h"

namespace qzv::app {

// Cancels any sequence still registered for this master and registers a new stop source in its
// place. The caller keeps a copy sharing the same stop state, which endSequence compares against.
std::stop_source App::beginSequence(const std::string& id) {
  std::stop_source fresh;
  std::lock_guard lock(mu_);
  if (auto running = seq_.find(id); running != seq_.end()) running->second.request_stop();
  seq_[id] = fresh;
  return fresh;
}

void App::endSequence(const std::string& id, const std::stop_source& own) {
  std::lock_guard lock(mu_);
  // A newer firing may have registered its own sequence meanwhile; that one
  // must stay cancellable by the next firing.
  if (auto registered = seq_.find(id); registered != seq_.end() && registered->second == own) seq_.erase(registered);
}

void App::setFire(const std::string& id, FireInfo info) {
  std::lock_guard lock(mu_);
  fireInfo_[id] = std::move(info);
}

// Publishes the master's command to each target, either all at once or one per StepMs pause. It
// records progress in fireInfo_ and emits the masters after each record.
void App::runSequence(const Sequence& seq) {
  const config::Master& m = seq.master;
  const std::string verb = seq.action == "off" ? "выключение" : "включение";
  // Only "on" sends kOn; any other action sends kOff.
  const std::string payload(seq.action == "on" ? devices::kOn : devices::kOff);
  const int total = static_cast<int>(seq.targets.size());
  const bool paced = m.StepMs > 0;
  auto record = [&](int applied, bool inProgress) {
    setFire(m.ID, FireInfo{FormatTimeOfDay(std::chrono::system_clock::now()), seq.source, seq.action, applied, total,
                           inProgress});
  };

  if (paced) {
    hub_.Log("info", fmt::format("«{}»: {} — {} устройств с паузой {} мс (источник: {})", m.Name, verb, total,
                                 m.StepMs, seq.source));
  }
  int sent = 0;
  int failed = 0;
  // Only successful publishes count in sent, so a record's applied value can trail the step
  // reached. For example, three targets with the second failing record 1, 1, then 2 of 3.
  auto tally = [&](const std::string& topic, const Result<void>& published) {
    if (published) {
      ++sent;
      ++counts_.commandsPublished;
    } else {
      ++failed;
      ++counts_.commandsFailed;
      hub_.Log("error", fmt::format("Публикация в {} не удалась: {}", topic, published.error().text));
    }
  };
  std::vector<std::string> topics;
  for (const devices::Device& target : seq.targets) topics.push_back(commandTopic(seq.login, target.ID, target.Property));

  if (paced) {
    for (int i = 0; i < total; ++i) {
      // Each pause starts once the previous command's publication has ended.
      if (i > 0 && !SleepFor(seq.cancel.get_token(), std::chrono::milliseconds(m.StepMs))) {
        // A pause cut short ends here. The registration is dropped first; then a shutdown leaves
        // silently, or a newer firing gets a cancelled record with the count sent so far.
        endSequence(m.ID, seq.cancel);
        // A stopping service leaves no record of the commands it did not send.
        if (seq.shutdown.stop_requested()) return;
        ++counts_.sequencesCancelled;
        hub_.Log("warn", fmt::format("«{}»: последовательность прервана — отправлено {} из {}", m.Name, sent, total));
        record(sent, false);
        emitMasters();
        return;
      }
      const std::string& topic = topics[static_cast<size_t>(i)];
      tally(topic, mq_.Publish(topic, payload, false));
      // Marked in progress until the last target, so a run with a single target is never in
      // progress.
      record(sent, i < total - 1);
      emitMasters();
    }
  } else {
    // One connection keeps the commands' order at the broker, so they may all
    // be in flight at once; their outcomes are still taken in load order.
    std::vector<mqttc::PendingPublish> inFlight;
    inFlight.reserve(topics.size());
    for (const std::string& topic : topics) inFlight.push_back(mq_.PublishAsync(topic, payload, false));
    for (size_t i = 0; i < topics.size(); ++i) tally(topics[i], inFlight[i].Wait());
  }
  record(sent, false);
  // Only a paced run drops its registration here; the unpaced branch has no pause at which cancel
  // is checked.
  if (paced) endSequence(m.ID, seq.cancel);
  hub_.Log(failed == 0 ? "ok" : "warn",
           fmt::format("«{}»: {} — команд отправлено {} из {} (источник: {})", m.Name, verb, sent, total, seq.source));
  emitMasters();
}

// Stores the IDs of the targets currently on as the master's snapshot, replacing the previous one.
// With none on it stores an empty list, which restoreSnapshot treats as "turn on all".
void App::saveSnapshot(const config::Master& master, const std::vector<devices::Device>& targets) {
  std::vector<std::string> on;
  for (const auto& d : targets) {
    if (d.On()) on.push_back(d.ID);
  }
  auto saved = store_.Update([&](config::Config& c) -> Result<void> {
    auto stored = std::find_if(c.Masters.begin(), c.Masters.end(),
                               [&](const config::Master& m) { return m.ID == master.ID; });
    // A master removed meanwhile is left unchanged and the update still succeeds, so the info line
    // is logged anyway.
    if (stored != c.Masters.end()) stored->Snapshot = on;
    return {};
  });
  if (!saved) {
    hub_.Log("error", fmt::format("«{}»: не удалось сохранить снимок: {}", master.Name, saved.error().text));
  } else {
    hub_.Log("info", fmt::format("«{}»: запомнено включённых устройств — {}", master.Name, on.size()));
  }
}

// Keeps the targets named in the snapshot, in the targets' order; snapshot {a, c} with targets {a,
// b} gives {a}. An empty snapshot, or one naming none of the targets, gives all targets.
std::vector<devices::Device> App::restoreSnapshot(const config::Master& master,
                                                  const std::vector<devices::Device>& targets) {
  if (master.Snapshot.empty()) {
    hub_.Log("info", fmt::format("«{}»: снимок пуст — включаю все устройства", master.Name));
    return targets;
  }
  std::vector<devices::Device> kept;
  for (const auto& d : targets) {
    if (std::find(master.Snapshot.begin(), master.Snapshot.end(), d.ID) != master.Snapshot.end()) kept.push_back(d);
  }
  if (kept.empty()) {
    hub_.Log("warn", fmt::format("«{}»: устройств из снимка больше нет — включаю все", master.Name));
    return targets;
  }
  hub_.Log("info", fmt::format("«{}»: возвращаю запомненные устройства — {} из {}", master.Name, kept.size(),
                               targets.size()));
  return kept;
}

}  // namespace qzv::app
