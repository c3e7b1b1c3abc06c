// Records what a connection facade reports through its handlers, with waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "mqttc/options.h"

namespace qzv::testing {

class MqttProbe {
 public:
  using Duration = std::chrono::milliseconds;

  // Handlers that record into this probe, which must outlive their users.
  // `onMessage`, if given, runs after a message is recorded (on the same thread).
  mqttc::Handlers Handlers(std::function<void(const mqttc::Message&)> onMessage = nullptr) {
    mqttc::Handlers handlers;
    handlers.OnLog = [this](LogLevel level, const std::string& text) {
      record([&] { lines_.push_back(std::string(LogLevelName(level)) + " " + text); });
    };
    handlers.OnConnect = [this] { record([&] { ++connects_; }); };
    handlers.OnLost = [this](const Error& error) { record([&] { lost_.push_back(error.text); }); };
    handlers.OnMessage = [this, onMessage](const mqttc::Message& message) {
      record([&] { messages_.push_back(message); });
      if (onMessage) onMessage(message);
    };
    return handlers;
  }

  // Log lines as "<level> <text>".
  std::vector<std::string> Lines() const {
    return read([&] { return lines_; });
  }
  int CountLines(const std::string& needle) const {
    return read([&] {
      int n = 0;
      for (const auto& line : lines_) n += line.find(needle) != std::string::npos;
      return n;
    });
  }
  // Waits until `count` log lines contain `needle`.
  bool WaitLines(const std::string& needle, int count, Duration timeout) const {
    return waitFor(timeout, [&] {
      int n = 0;
      for (const auto& line : lines_) n += line.find(needle) != std::string::npos;
      return n >= count;
    });
  }
  bool WaitLine(const std::string& needle, Duration timeout) const { return WaitLines(needle, 1, timeout); }

  std::vector<mqttc::Message> Messages() const {
    return read([&] { return messages_; });
  }
  // Waits until `count` messages arrived on `topic`.
  bool WaitMessages(const std::string& topic, int count, Duration timeout) const {
    return waitFor(timeout, [&] {
      int n = 0;
      for (const auto& message : messages_) n += message.Topic == topic;
      return n >= count;
    });
  }

  int Connects() const {
    return read([&] { return connects_; });
  }
  // The facade reports "connected" a moment before it calls OnConnect, and a
  // retained message may arrive before either: wait for the call itself.
  bool WaitConnects(int count, Duration timeout) const {
    return waitFor(timeout, [&] { return connects_ >= count; });
  }
  // Waits until `count` lost connections were reported.
  bool WaitLost(size_t count, Duration timeout) const {
    return waitFor(timeout, [&] { return lost_.size() >= count; });
  }
  std::vector<std::string> Lost() const {
    return read([&] { return lost_; });
  }

 private:
  template <typename Change>
  void record(Change change) {
    {
      std::lock_guard lock(mu_);
      change();
    }
    changed_.notify_all();
  }
  template <typename Get>
  std::invoke_result_t<Get> read(Get get) const {
    std::lock_guard lock(mu_);
    return get();
  }
  template <typename Done>
  bool waitFor(Duration timeout, Done done) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, done);
  }

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<mqttc::Message> messages_;
  std::vector<std::string> lost_;
  int connects_ = 0;
};

}  // namespace qzv::testing
