#include "app/integration_publisher.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "app/integration_messages.h"
#include "app/topics.h"
#include "common/text.h"
#include "config/integration.h"

namespace qzv::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kRoundSpacing = 200ms;
// How soon what could not be published is tried again.
constexpr auto kRetry = 5s;
// Publishes a round keeps in flight at once: a few hundred masters with
// discovery make over a thousand messages after each connection.
constexpr size_t kInFlight = 32;

// Clearing goes from the entities to what they read: Home Assistant drops
// an entity before its state topic empties under it, and the status last.
int clearingRank(const std::string& topic) {
  if (topic.ends_with("/config")) return 0;
  return topic.ends_with("/state") ? 1 : 2;
}

}  // namespace

IntegrationPublisher::IntegrationPublisher(const config::Store& store, Hub& hub, mqttc::Client& client,
                                           Workers& workers, EngineClock& clock, Views views)
    : store_(store), hub_(hub), client_(client), workers_(workers), clock_(clock), views_(std::move(views)) {}

void IntegrationPublisher::StartIfEnabled() {
  if (!started_ && store_.Current()->Integration.Enabled && !started_.exchange(true)) {
    workers_.Start([this](std::stop_token stop) { run(stop); });
  }
}

void IntegrationPublisher::Changed() {
  if (started_) wake(false);
}

void IntegrationPublisher::OnConnected() {
  if (started_) wake(true);
}

void IntegrationPublisher::wake(bool everything) {
  {
    std::lock_guard lock(mu_);
    dirty_ = true;
    everything_ = everything_ || everything;
  }
  woken_.notify_one();
}

bool IntegrationPublisher::stopping() {
  std::lock_guard lock(mu_);
  return stopped_;
}

void IntegrationPublisher::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  woken_.notify_one();
  std::lock_guard publishing(publishing_);  // a round under way ends first
  std::shared_ptr<const config::Config> settings = store_.Current();
  if (!started_ || !settings->Integration.Enabled || !client_.Connected()) return;
  // The last will covers only a connection that breaks; a clean disconnect
  // discards it.
  std::string topic = integrationStatusTopic(config::TopicRoot(*settings));
  if (auto sent = client_.Publish(topic, "offline", true); !sent) {
    hub_.Log(LogLevel::Warn,
             fmt::format("Интеграция: не удалось опубликовать offline в {}: {}", topic, sent.error().text));
  }
}

void IntegrationPublisher::run(std::stop_token stop) {
  std::chrono::milliseconds retryIn{0};  // 0: no retry is due
  while (!stop.stop_requested()) {
    bool everything;
    {
      std::unique_lock lock(mu_);
      auto due = [this] { return dirty_ || stopped_; };
      // A retry comes due on its own; anything else wakes the thread.
      if (retryIn > 0ms) {
        woken_.wait_for(lock, stop, retryIn, due);
      } else {
        woken_.wait(lock, stop, due);
      }
      if (stopped_ || stop.stop_requested()) return;
      dirty_ = false;
      everything = std::exchange(everything_, false);
    }
    retryIn = 0ms;
    if (!round(everything)) {
      // Right after a connection came up the client may not hand publishes
      // on for a moment yet: that is retried at once.
      retryIn = everything ? kRoundSpacing : std::chrono::duration_cast<std::chrono::milliseconds>(kRetry);
      std::lock_guard lock(mu_);
      everything_ = everything_ || everything;
    }
    if (!clock_.SleepFor(stop, kRoundSpacing)) return;
  }
}

bool IntegrationPublisher::round(bool everything) {
  std::lock_guard publishing(publishing_);
  if (stopping()) return true;
  std::shared_ptr<const config::Config> settings = store_.Current();
  // Switched off with nothing left to clear: nothing to do, at any event.
  if (!settings->Integration.Enabled && published_.empty()) return true;
  // The connection may be up a moment before the client hands publishes on.
  if (!client_.Connected()) return false;
  std::vector<MasterView> masters = views_();
  if (settings->Integration.Enabled) warnUnpublishable(masters);
  // Discovery changes with the settings only, not with each device event.
  if (settings != discoveredFrom_) {
    discovery_ = DiscoveryOf(*settings);
    discoveredFrom_ = settings;
  }
  std::vector<RetainedMessage> wanted = IntegrationMessages(*settings, discovery_, masters);

  // What is no longer wanted is cleared first, so that a master's topics under
  // another root or node never stand beside the new ones for long.
  std::vector<RetainedMessage> sends;
  std::set<std::string> wantedTopics;
  for (const auto& message : wanted) wantedTopics.insert(message.Topic);
  for (const auto& [topic, payload] : published_) {
    if (!wantedTopics.contains(topic)) sends.push_back({topic, ""});
  }
  std::stable_sort(sends.begin(), sends.end(), [](const RetainedMessage& a, const RetainedMessage& b) {
    return clearingRank(a.Topic) < clearingRank(b.Topic);
  });
  for (auto& message : wanted) {
    auto published = published_.find(message.Topic);
    if (everything || published == published_.end() || published->second != message.Payload) {
      sends.push_back(std::move(message));
    }
  }

  auto [failed, firstFailure] = send(sends);
  // Told once when publishing starts to fail and once when it works again,
  // not at every retry.
  if (failed > 0 && !failing_) {
    hub_.Log(LogLevel::Warn, fmt::format("Интеграция: не опубликовано сообщений — {} ({}); повторю через {} с",
                                         failed, firstFailure, kRetry.count()));
  } else if (failed == 0 && failing_) {
    hub_.Log(LogLevel::Ok, "Интеграция: сообщения снова публикуются");
  }
  failing_ = failed > 0;
  return failed == 0;
}

std::pair<size_t, std::string> IntegrationPublisher::send(const std::vector<RetainedMessage>& sends) {
  size_t failed = 0;
  std::string firstFailure;
  for (size_t first = 0; first < sends.size(); first += kInFlight) {
    size_t end = std::min(first + kInFlight, sends.size());
    std::vector<mqttc::PendingPublish> pending;
    for (size_t i = first; i < end; ++i) {
      pending.push_back(client_.PublishAsync(sends[i].Topic, sends[i].Payload, true));
    }
    size_t failedBefore = failed;
    for (size_t i = first; i < end; ++i) {
      const RetainedMessage& sent = sends[i];
      if (auto outcome = pending[i - first].Wait(); !outcome) {
        if (failed++ == 0) firstFailure = sent.Topic + ": " + outcome.error().text;
      } else if (sent.Payload.empty()) {
        published_.erase(sent.Topic);
      } else {
        published_[sent.Topic] = sent.Payload;
      }
    }
    // A stop or a lost connection ends the round: the rest would only wait
    // out its time limits, and the next connection publishes everything.
    if (stopping() || (failed > failedBefore && !client_.Connected())) {
      failed += sends.size() - end;
      break;
    }
  }
  return {failed, firstFailure};
}

void IntegrationPublisher::warnUnpublishable(const std::vector<MasterView>& masters) {
  for (const auto& view : masters) {
    const config::Master& master = view.Master;
    if (PublishableID(master.ID) || !unpublishable_.insert(master.ID).second) continue;
    hub_.Log(LogLevel::Warn, fmt::format("«{}»: не публикуется в MQTT — идентификатор «{}» недопустим в топике "
                                         "(допустимы латинские буквы, цифры, «_» и «-»)",
                                         master.Name, OneLine(master.ID)));
  }
}

}  // namespace qzv::app
