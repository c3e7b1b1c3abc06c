// A child process for tests: the real service binary, a broker, a simulator.
// Its standard output and error are collected in the background.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace qzv::testing {

// Path of an executable built into the build folder's root.
std::string BuiltBinary(const std::string& name);

// The cross build's emulator command, word by word, in front of one of its
// binaries; the broker and other host programs stay as they are. Process
// does this itself; a command that starts a binary of this build through
// another program (a shell) needs it.
std::vector<std::string> WithEmulator(std::vector<std::string> argv);

// Runs a tool to its end (30 s at most); throws when it fails.
void RunTool(std::vector<std::string> argv);

class Process {
 public:
  struct Options {
    std::map<std::string, std::string> env = {};  // set or override in the child's environment
    std::vector<std::string> unsetEnv = {};  // removed from the child's environment
    std::string workDir = {};                // empty: the test's own
  };

  // Starts argv[0] (searched in PATH when it has no slash); throws on failure.
  // A binary of this build starts through the build's emulator, if it has one.
  explicit Process(std::vector<std::string> argv);
  Process(std::vector<std::string> argv, const Options& options);
  // Kills the child if it still runs.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int signo);
  // Writes to the child's standard input.
  void Send(const std::string& text);

  // Exit status, or 128 + signal number when a signal ended it; nullopt when
  // the child still runs after `timeout`.
  std::optional<int> Wait(std::chrono::milliseconds timeout);

  std::string Stdout() const;
  std::string Stderr() const;
  // Waits until the standard output (or error) holds `needle`.
  bool WaitStdout(const std::string& needle, std::chrono::milliseconds timeout) const;
  bool WaitStderr(const std::string& needle, std::chrono::milliseconds timeout) const;

 private:
  void start(std::vector<std::string> argv, const Options& options);
  void reap(int status);
  bool waitFor(std::string Process::*buffer, const std::string& needle,
               std::chrono::milliseconds timeout) const;

  pid_t pid_ = -1;
  int stdin_ = -1;
  std::optional<int> exit_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::string out_;
  std::string err_;
  int pipesEnded_ = 0;  // readers that reached the end of their pipe
  std::thread outReader_;
  std::thread errReader_;
};

}  // namespace qzv::testing
