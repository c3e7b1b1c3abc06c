#include "app/integration_publisher.h"

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "app/integration_messages.h"
#include "app/topics.h"
#include "config/integration.h"

namespace qzv::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kRoundSpacing = 200ms;
// Publishes a round keeps in flight at once: a few hundred masters with
// discovery make over a thousand messages after each connection.
constexpr size_t kInFlight = 32;

}  // namespace

IntegrationPublisher::IntegrationPublisher(const config::Store& store, Hub& hub, mqttc::Client& client,
                                           Workers& workers, EngineClock& clock, Views views)
    : store_(store), hub_(hub), client_(client), workers_(workers), clock_(clock), views_(std::move(views)) {}

void IntegrationPublisher::Refresh() {
  if (!started_ && store_.Current()->Integration.Enabled && !started_.exchange(true)) {
    workers_.Start([this](std::stop_token stop) { run(stop); });
  }
  if (started_) wake(false);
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
    hub_.Log(LogLevel::Warn, fmt::format("Интеграция: не удалось опубликовать offline в {}: {}", topic,
                                         sent.error().text));
  }
}

void IntegrationPublisher::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    bool everything;
    {
      std::unique_lock lock(mu_);
      woken_.wait(lock, stop, [this] { return dirty_ || stopped_; });
      if (stopped_ || stop.stop_requested()) return;
      dirty_ = false;
      everything = std::exchange(everything_, false);
    }
    round(everything);
    if (!clock_.SleepFor(stop, kRoundSpacing)) return;
  }
}

void IntegrationPublisher::round(bool everything) {
  std::lock_guard publishing(publishing_);
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
  }
  // Without a connection nothing can be published; the next one publishes everything.
  if (!client_.Connected()) return;
  std::vector<RetainedMessage> wanted = IntegrationMessages(*store_.Current(), views_());

  // What is no longer wanted is cleared first, so that a master's topics under
  // another root or node never stand beside the new ones for long.
  std::vector<RetainedMessage> sends;
  std::set<std::string> wantedTopics;
  for (const auto& message : wanted) wantedTopics.insert(message.Topic);
  for (const auto& [topic, payload] : published_) {
    if (!wantedTopics.contains(topic)) sends.push_back({topic, ""});
  }
  for (auto& message : wanted) {
    auto published = published_.find(message.Topic);
    if (everything || published == published_.end() || published->second != message.Payload) {
      sends.push_back(std::move(message));
    }
  }

  size_t failed = 0;
  std::string firstFailure;
  for (size_t first = 0; first < sends.size(); first += kInFlight) {
    size_t end = std::min(first + kInFlight, sends.size());
    std::vector<mqttc::PendingPublish> pending;
    for (size_t i = first; i < end; ++i) pending.push_back(client_.PublishAsync(sends[i].Topic, sends[i].Payload, true));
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
  }
  // Not retried here: a lost connection publishes everything once it is
  // back, and anything else would repeat this warning five times a second.
  if (failed > 0) {
    hub_.Log(LogLevel::Warn, fmt::format("Интеграция: не опубликовано сообщений — {} ({})", failed, firstFailure));
  }
}

}  // namespace qzv::app
