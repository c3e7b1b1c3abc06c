// A scripted MQTT broker (fake_broker.py beside this file) for what a real
// broker does not do on cue: DISCONNECT with a reason, silence, and reporting
// the CONNECT, SUBSCRIBE and PUBLISH packets it received.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "support/process.h"

namespace qzv::testing {

class FakeBroker {
 public:
  // Listens on a free 127.0.0.1 port; connection n runs scripts[n-1], the last
  // one repeating (steps in fake_broker.py).
  explicit FakeBroker(std::vector<std::string> scripts);

  int port() const { return port_; }
  // The fields of the n-th packet of `kind` ("CONNECT", "SUBSCRIBE",
  // "PUBLISH"), counting from 1; waits for it. Throws after `timeout`.
  Json Await(const std::string& kind, int n, std::chrono::milliseconds timeout) const;
  // How many packets of `kind` arrived so far.
  int Count(const std::string& kind) const;

 private:
  std::vector<Json> received(const std::string& kind) const;

  int port_;
  std::unique_ptr<Process> process_;
};

}  // namespace qzv::testing
