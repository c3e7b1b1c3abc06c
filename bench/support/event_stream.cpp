#include "support/event_stream.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "support/loopback.h"
#include "support/net.h"

namespace qzv::bench {
namespace {

constexpr std::string_view kTypePrefix = "{\"type\":\"";
constexpr auto kOpenTime = std::chrono::seconds(10);

}  // namespace

std::string_view FrameType(const Frame& frame) {
  std::string_view json = frame.json;
  if (!json.starts_with(kTypePrefix)) return {};
  json.remove_prefix(kTypePrefix.size());
  return json.substr(0, json.find('"'));
}

EventStream::EventStream(int port, const std::string& source) : sock_(ConnectFrom(source, port, kOpenTime)) {
  if (sock_ < 0 || !testing::SendAll(sock_, "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) {
    if (sock_ >= 0) close(sock_);
    throw std::runtime_error("cannot open the event stream");
  }
  reader_ = std::thread([this] {
    read();
    std::lock_guard lock(mu_);
    ended_ = true;
    arrived_.notify_all();
  });
  std::unique_lock lock(mu_);
  // A refusal ends the reader; noticing it at once keeps a benchmark that
  // opens hundreds of streams past a server's limit from waiting out the
  // time for each.
  if (!arrived_.wait_for(lock, kOpenTime, [this] { return open_ || ended_; }) || !open_) {
    lock.unlock();
    shutdown(sock_, SHUT_RDWR);
    reader_.join();
    close(sock_);
    throw std::runtime_error("the event stream did not open");
  }
}

EventStream::~EventStream() {
  shutdown(sock_, SHUT_RDWR);
  reader_.join();
  close(sock_);
}

int EventStream::Count(std::string_view type) const {
  std::lock_guard lock(mu_);
  return static_cast<int>(
      std::count_if(frames_.begin(), frames_.end(), [&](const Frame& f) { return FrameType(f) == type; }));
}

bool EventStream::WaitCount(std::string_view type, int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // Counted incrementally: streams of tens of thousands of frames are waited on.
  size_t seen = 0;
  int found = 0;
  return arrived_.wait_for(lock, timeout, [&] {
    for (; seen < frames_.size(); ++seen) found += FrameType(frames_[seen]) == type;
    return found >= count;
  });
}

std::vector<Frame> EventStream::Frames(std::string_view type) const {
  std::lock_guard lock(mu_);
  std::vector<Frame> out;
  for (const auto& f : frames_) {
    if (FrameType(f) == type) out.push_back(f);
  }
  return out;
}

void EventStream::Clear() {
  std::lock_guard lock(mu_);
  frames_.clear();
}

// The answer is chunked; every chunk the service writes holds whole frames,
// but the bytes of one chunk may arrive in several reads.
void EventStream::read() {
  std::string raw;   // received, not yet de-chunked
  std::string body;  // de-chunked, not yet split into frames
  bool inHeader = true;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = recv(sock_, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    Clock::time_point now = Clock::now();
    raw.append(buffer, static_cast<size_t>(n));
    if (inHeader) {
      size_t end = raw.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      if (!raw.starts_with("HTTP/1.1 200 ")) return;
      raw.erase(0, end + 4);
      inHeader = false;
      {
        std::lock_guard lock(mu_);
        open_ = true;
      }
      arrived_.notify_all();
    }
    size_t at = 0;
    for (;;) {
      size_t eol = raw.find("\r\n", at);
      if (eol == std::string::npos) break;
      size_t size = std::stoul(raw.substr(at, eol - at), nullptr, 16);
      if (raw.size() < eol + 2 + size + 2) break;
      body.append(raw, eol + 2, size);
      at = eol + 2 + size + 2;
    }
    raw.erase(0, at);
    takeFrames(body, now);
  }
}

void EventStream::takeFrames(std::string& body, Clock::time_point now) {
  std::vector<Frame> complete;
  size_t at = 0;
  for (size_t end; (end = body.find("\n\n", at)) != std::string::npos; at = end + 2) {
    std::string_view frame(body.data() + at, end - at);
    if (frame.starts_with("data: ")) complete.push_back({now, std::string(frame.substr(6))});
  }
  body.erase(0, at);
  if (complete.empty()) return;
  {
    std::lock_guard lock(mu_);
    for (auto& f : complete) frames_.push_back(std::move(f));
  }
  arrived_.notify_all();
}

}  // namespace qzv::bench
