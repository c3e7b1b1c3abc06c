// Shared pieces of the connection tests against a broker.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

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

// A back-end's library and the protocol version it speaks.
struct Variant {
  std::string library;  // "paho" or "mosquitto"
  std::string version;  // "3.1.1" or "5.0"
};

inline void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.library << " " << variant.version; }

inline ConnFactory LibraryFactory(const std::string& library, Timings timings) {
  return library == "paho" ? PahoConnFactory(timings) : MosqConnFactory(timings);
}

// Every library with every protocol version.
inline std::vector<Variant> AllVariants() {
  return {{"paho", "3.1.1"}, {"paho", "5.0"}, {"mosquitto", "3.1.1"}, {"mosquitto", "5.0"}};
}

// Test names such as "paho_V311".
inline std::string VariantName(const ::testing::TestParamInfo<Variant>& info) {
  return info.param.library + (info.param.version == "3.1.1" ? "_V311" : "_V5");
}

// A fixture whose tests run with each variant.
class VariantTest : public ::testing::TestWithParam<Variant> {
 protected:
  std::string version() const { return GetParam().version; }
  ConnFactory factory(Timings timings = FastTimings()) const { return LibraryFactory(GetParam().library, timings); }
};

}  // namespace qzv::mqttc
