// A client of the service's event stream (GET /api/events) that notes the
// moment each frame arrives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/report.h"

namespace qzv::bench {

struct Frame {
  Clock::time_point arrived;  // when the read that completed it returned
  std::string json;           // {"type":...,"data":...}
};

// "device", "devices", "log", ... as the hub wrote it first in the frame.
std::string_view FrameType(const Frame& frame);

class EventStream {
 public:
  // Connects from `source` (an address in 127.0.0.0/8) to 127.0.0.1:port and
  // reads frames on a thread of its own until destroyed. Returns once a 200
  // answer's header has arrived, when the service has subscribed the stream
  // to every later event; throws when the service refuses or closes the
  // connection first, or when nothing arrives within 10 s.
  explicit EventStream(int port, const std::string& source = "127.0.0.1");
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // Frames of `type` received so far.
  int Count(std::string_view type) const;
  // Waits until `count` frames of `type` arrived; false after `timeout`.
  bool WaitCount(std::string_view type, int count, std::chrono::milliseconds timeout) const;
  // Copies of the frames of `type` received so far, in arrival order.
  std::vector<Frame> Frames(std::string_view type) const;
  // Forgets every frame received so far.
  void Clear();

 private:
  void read();
  void takeFrames(std::string& body, Clock::time_point now);

  int sock_;
  std::thread reader_;
  mutable std::mutex mu_;
  mutable std::condition_variable arrived_;
  bool open_ = false;
  bool ended_ = false;  // the reader has returned
  std::vector<Frame> frames_;
};

}  // namespace qzv::bench
