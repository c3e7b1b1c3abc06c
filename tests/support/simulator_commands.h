// The commands the controller simulator received, from its "команда: …" lines.
#pragma once

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

namespace qzv::testing {

// Every command so far, as "relay_1 ← True", in the order received.
inline std::vector<std::string> SimulatorCommands(const Process& simulator) {
  const std::string prefix = "команда: ";
  std::vector<std::string> out;
  std::istringstream lines(simulator.Stdout());
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
  }
  return out;
}

// Waits up to 10 s until the simulator received `count` commands.
inline bool WaitSimulatorCommands(const Process& simulator, size_t count) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (SimulatorCommands(simulator).size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return SimulatorCommands(simulator).size() >= count;
}

}  // namespace qzv::testing
