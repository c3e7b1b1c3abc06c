#include "web/event_stream.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "web/json_reply.h"

namespace qzv::web {
namespace {

using namespace std::chrono_literals;

constexpr auto kStatusPeriod = 5s;
// Events gathered into one write; a single larger event still goes alone.
constexpr size_t kMaxBatchBytes = 1 << 20;

const EventSource::Piece kFrameStart = std::make_shared<const std::string>("data: ");
const EventSource::Piece kFrameEnd = std::make_shared<const std::string>("\n\n");

// Appends one event's frame; returns its size.
size_t appendFrame(std::vector<EventSource::Piece>& out, EventSource::Piece event) {
  size_t size = kFrameStart->size() + event->size() + kFrameEnd->size();
  out.push_back(kFrameStart);
  out.push_back(std::move(event));
  out.push_back(kFrameEnd);
  return size;
}

// One stream's view of the hub. The hub never waits for it: while the
// transport is still writing to a slow client, the queue fills and further
// events for this client are dropped.
class HubEvents final : public EventSource {
 public:
  // `allowed` says whether the client may still follow the stream; asked
  // with each status frame.
  HubEvents(app::Hub::Subscription subscription, mqttc::Client& mqtt, std::function<bool()> allowed)
      : subscription_(std::move(subscription)), mqtt_(mqtt), allowed_(std::move(allowed)) {}
  ~HubEvents() override { subscription_.unsubscribe(); }

  void OnReady(std::function<void()> wake) override { subscription_.queue->OnOffer(std::move(wake)); }

  bool Take(std::vector<Piece>& out) override {
    auto now = Clock::now();
    size_t bytes = 0;
    if (now >= nextStatus_) {
      if (!allowed_()) return false;
      auto status = app::Hub::EncodeEvent(app::EventType::Status, mqtt_.Status());
      bytes += appendFrame(out, std::make_shared<const std::string>(std::move(status)));
      nextStatus_ = now + kStatusPeriod;
    }
    // Whatever is queued goes out in one write: a burst costs one system
    // call instead of one per event, so the stream keeps up with it rather
    // than dropping events. The batch stays within kMaxBatchBytes, as the
    // queue fills again while a large write is under way.
    std::shared_ptr<const std::string> event;
    for (size_t n = 0; n < app::EventQueue::kCapacity && bytes < kMaxBatchBytes; ++n) {
      auto taken = subscription_.queue->Pop(event, 0ms);
      if (taken == app::EventQueue::WaitResult::Closed) return false;
      if (taken == app::EventQueue::WaitResult::Timeout) break;
      bytes += appendFrame(out, std::move(event));
    }
    appendResync(out);
    return true;
  }

  Clock::time_point NextDue() const override { return nextStatus_; }

 private:
  // Events this stream missed leave the page's picture wrong until they
  // change again: right after the events queued before them, the client
  // hears how many it missed and reads the whole state anew.
  void appendResync(std::vector<Piece>& out) {
    size_t dropped = subscription_.queue->TakeDropped();
    if (dropped == 0) return;
    auto resync = app::Hub::EncodeEvent(app::EventType::Resync, Json{{"dropped", dropped}});
    appendFrame(out, std::make_shared<const std::string>(std::move(resync)));
  }

  app::Hub::Subscription subscription_;
  mqttc::Client& mqtt_;
  std::function<bool()> allowed_;
  Clock::time_point nextStatus_ = Clock::now() + kStatusPeriod;
};

void openStream(app::App& core, const Access& access, const Request& req, Response& res) {
  res.SetHeader("Cache-Control", "no-store");
  if (req.Header("Connection") != "close") res.SetHeader("Connection", "keep-alive");
  res.SetHeader("X-Accel-Buffering", "no");
  res.SetHeader("Content-Type", "text/event-stream");
  // Subscribed before the header goes out, so the client sees the stream
  // open only once every later event will reach it.
  auto allowed = [&access, req] { return access.MayFollow(req); };
  res.Stream = std::make_shared<HubEvents>(core.hub().Subscribe(), core.mqtt(), std::move(allowed));
}

}  // namespace

Handler EventStreamRoute(app::App& core, const Access& access) {
  return [&core, &access](const Request& req, Response& res) { openStream(core, access, req, res); };
}

}  // namespace qzv::web
