/*
 * Runs the Python fake broker as a child process on a free port and learns what it received from
 * its standard output. The constructor waits for "listening" to appear there. received() rescans
 * the whole output on every call, taking lines that start with a packet kind and a space. Await
 * polls it, and Count just measures it.
 */
#include "support/fake_broker.h"

#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/net.h"

namespace qzv::testing {

// Throws with the broker's stderr if "listening" does not appear within 10 s, so no test starts
// before the broker is up.
FakeBroker::FakeBroker(std::vector<std::string> scripts) : port_(FreePort()) {
  std::vector<std::string> argv = {"/usr/bin/python3", std::string(QZV_SOURCE_DIR) + "/tests/support/fake_broker.py",
                                   std::to_string(port_)};
  argv.insert(argv.end(), scripts.begin(), scripts.end());
  process_ = std::make_unique<Process>(argv);
  if (!process_->WaitStdout("listening", std::chrono::seconds(10))) {
    throw std::runtime_error("fake broker did not start: " + process_->Stderr());
  }
}

std::vector<Json> FakeBroker::received(const std::string& kind) const {
  std::vector<Json> packets;
  std::istringstream lines(process_->Stdout());
  std::string line;
  while (std::getline(lines, line)) {
    // rfind at position 0 is a prefix test: for kind "PUBLISH", the line "PUBLISH {…}" matches,
    // and the JSON starts after the space.
    if (line.rfind(kind + " ", 0) == 0) packets.push_back(*ParseJson(line.substr(kind.size() + 1)));
  }
  return packets;
}

Json FakeBroker::Await(const std::string& kind, int n, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    std::vector<Json> packets = received(kind);
    // Packets count from 1, so the n-th one sits at index n-1.
    if (static_cast<int>(packets.size()) >= n) return packets[n - 1];
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("fake broker: no " + kind + " #" + std::to_string(n) +
                               "; output: " + process_->Stdout() + process_->Stderr());
    }
    // Rechecks every 20 ms until the deadline, then throws with all the output seen.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int FakeBroker::Count(const std::string& kind) const { return static_cast<int>(received(kind).size()); }

}  // namespace qzv::testing
