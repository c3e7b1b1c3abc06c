// Shared pieces of the connection tests against a broker.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "mqttc/client.h"

namespace qzv::mqttc {

using namespace std::chrono_literals;

// Timings for tests whose subject is not the waiting itself.
inline Timings FastTimings() {
  Timings t;
  t.firstConnection = 3s;
  t.retry = 300ms;
  t.backoffMin = 200ms;
  t.backoffMax = 1s;
  return t;
}

inline Options BrokerAt(int port, const std::string& version) {
  Options options;
  options.Host = "127.0.0.1";
  options.Port = port;
  options.Protocol = version == "3.1.1" ? Protocol::V311 : Protocol::V5;
  return options;
}

// Polls the status until its state is `state`.
inline bool WaitState(const Client& client, State state, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (client.Status().State != state) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Test names for the two protocol versions.
inline std::string VersionName(const ::testing::TestParamInfo<std::string>& info) {
  return info.param == "3.1.1" ? "V311" : "V5";
}

}  // namespace qzv::mqttc
