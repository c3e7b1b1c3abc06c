// GET /api/events: every hub event as a server-sent event, and the
// connection status every 5 seconds, until the client goes away.
#include <chrono>
#include <cstddef>
#include <memory>

#include "web/json_reply.h"
#include "web/server.h"

namespace qzv::web {
namespace {

using namespace std::chrono_literals;

constexpr auto kStatusPeriod = 5s;
// How often a quiet stream looks whether its client has gone.
constexpr auto kDisconnectCheck = 250ms;
// Events gathered into one write; a single larger event still goes alone.
constexpr size_t kMaxBatchBytes = 1 << 20;

std::string frame(const std::string& event) { return "data: " + event + "\n\n"; }

// A failed write is not looked at: a client that has gone is noticed by
// is_writable.
void write(httplib::DataSink& sink, const std::string& frames) { sink.write(frames.data(), frames.size()); }

}  // namespace

// Runs on the request's own thread for the stream's whole life. The hub never
// waits for it: while this thread is blocked writing to a slow client, its
// queue fills and further events for this client are dropped.
void Server::events(const httplib::Request& req, httplib::Response& res) {
  setHeader(res, "Cache-Control", "no-store");
  if (req.get_header_value("Connection") != "close") res.set_header("Connection", "keep-alive");
  res.set_header("X-Accel-Buffering", "no");

  auto subscription = std::make_shared<app::Hub::Subscription>(core_.hub().Subscribe());
  // httplib writes the status line and headers before it first asks for
  // content, so the client sees the stream open before any event exists.
  // The provider then keeps the stream for good: returning would let
  // httplib end it when the server stops, and the orderly shutdown waits for
  // open streams instead.
  res.set_chunked_content_provider(
      "text/event-stream",
      [this, subscription](size_t, httplib::DataSink& sink) {
        auto nextStatus = std::chrono::steady_clock::now() + kStatusPeriod;
        while (sink.is_writable()) {
          auto now = std::chrono::steady_clock::now();
          if (now >= nextStatus) {
            Json status{{"type", "status"}, {"data", core_.mqtt().Status()}};
            write(sink, frame(DumpJson(status)));
            nextStatus = now + kStatusPeriod;
            continue;
          }
          std::shared_ptr<const std::string> event;
          auto wait = std::min<std::chrono::milliseconds>(
              kDisconnectCheck, std::chrono::ceil<std::chrono::milliseconds>(nextStatus - now));
          switch (subscription->queue->Pop(event, wait)) {
            case app::EventQueue::WaitResult::Event: {
              // What else is queued by now goes out in the same write: a burst
              // costs one system call instead of one per event, so the stream
              // keeps up with it rather than dropping events.
              // A write to a slow client blocks while its queue fills again,
              // so the batch is kept to kMaxBatchBytes.
              std::string frames = frame(*event);
              for (size_t n = 1; n < app::EventQueue::kCapacity && frames.size() < kMaxBatchBytes &&
                                 subscription->queue->Pop(event, 0ms) == app::EventQueue::WaitResult::Event;
                   ++n) {
                frames += frame(*event);
              }
              write(sink, frames);
              break;
            }
            case app::EventQueue::WaitResult::Closed:
              sink.done();
              return true;
            case app::EventQueue::WaitResult::Timeout:
              break;
          }
        }
        return false;  // the client has gone
      },
      [subscription](bool) { subscription->unsubscribe(); });
}

}  // namespace qzv::web
