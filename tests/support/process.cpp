/*
 * Spawns test children with posix_spawnp, wiring their standard input, output and error to pipes.
 * Two reader threads append output to out_ and err_ under mu_ and wake changed_ after each append.
 * Wait polls waitpid, records the code through reap, then gives the readers up to a second to
 * drain. The destructor kills an unreaped child and joins both readers.
 */
#include "support/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstring>
#include <iterator>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace qzv::testing {

std::string BuiltBinary(const std::string& name) { return std::string(QZV_BINARY_DIR) + "/" + name; }

// A child still running after 30 s yields nullopt, which also differs from 0, so it throws too;
// the destructor then kills it.
void RunTool(std::vector<std::string> argv) {
  Process tool(argv);
  if (tool.Wait(std::chrono::seconds(30)) != 0) throw std::runtime_error(argv[0] + " failed: " + tool.Stderr());
}

std::vector<std::string> WithEmulator(std::vector<std::string> argv) {
  // Only an argv[0] under the build folder gets the prefix. QZV_EMULATOR is split on whitespace,
  // so an empty value leaves the command unchanged. argv must not be empty.
  if (!argv[0].starts_with(QZV_BINARY_DIR "/")) return argv;
  std::istringstream words(QZV_EMULATOR);
  std::vector<std::string> command{std::istream_iterator<std::string>(words), {}};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

Process::Process(std::vector<std::string> argv) { start(std::move(argv), Options{}); }

Process::Process(std::vector<std::string> argv, const Options& options) { start(std::move(argv), options); }

void Process::start(std::vector<std::string> argv, const Options& options) {
  argv = WithEmulator(std::move(argv));
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Removals run before additions, so a name listed in both unsetEnv and env ends up set to its
  // env value.
  for (const auto& name : options.unsetEnv) env.erase(name);
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  // These pointers point into envStrings and argv, which must stay unchanged until posix_spawnp
  // returns.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& s : argv) args.push_back(s.data());
  args.push_back(nullptr);

  int in[2], out[2], err[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child; dup2 clears the flag only on
  // descriptors 0, 1 and 2.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (!options.workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.workDir.c_str());
  int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends at once, because a reader sees end of file only when every
  // copy of the write end is closed.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  stdin_ = in[1];
  // The member pointer picks out_ or err_. A read returning 0 or an error ends the loop, and
  // pipesEnded_ counts the readers that finished, which Wait watches.
  auto reader = [this](int fd, std::string Process::*buffer) {
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) {
      std::lock_guard lock(mu_);
      (this->*buffer).append(chunk, static_cast<size_t>(n));
      changed_.notify_all();
    }
    close(fd);
    std::lock_guard lock(mu_);
    ++pipesEnded_;
    changed_.notify_all();
  };
  outReader_ = std::thread(reader, out[0], &Process::out_);
  errReader_ = std::thread(reader, err[0], &Process::err_);
}

Process::~Process() {
  // Only reap sets exit_, so a child that was already waited for is not killed again.
  if (!exit_) {
    kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
  if (stdin_ >= 0) close(stdin_);
  // Grandchildren may still hold the pipes; the readers end when they do.
  if (outReader_.joinable()) outReader_.join();
  if (errReader_.joinable()) errReader_.join();
}

void Process::Signal(int signo) {
  // Once the child is reaped its pid may belong to another process, so no signal is sent.
  if (!exit_) kill(pid_, signo);
}

void Process::Send(const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(stdin_, p, left);
    // A failed or zero write drops the rest of the text without reporting it.
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void Process::reap(int status) {
  // A signal is coded as 128 plus its number: SIGKILL (9) gives 137.
  exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!exit_) {
    int status = 0;
    // WNOHANG returns at once, so the loop polls every 10 ms against the deadline; once exit_ is
    // set, later calls return it without waiting.
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reap(status);
      // What the child wrote before it ended may still sit in the pipes; the
      // readers take it before anyone asks. Grandchildren may keep a pipe open
      // past the child's end, hence the bound.
      std::unique_lock lock(mu_);
      changed_.wait_for(lock, std::chrono::seconds(1), [this] { return pipesEnded_ == 2; });
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return exit_;
}

std::string Process::Stdout() const {
  std::lock_guard lock(mu_);
  return out_;
}

std::string Process::Stderr() const {
  std::lock_guard lock(mu_);
  return err_;
}

bool Process::waitFor(std::string Process::*buffer, const std::string& needle,
                      std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // The predicate is rechecked under mu_ after every append, so a needle split across two chunks
  // is still found.
  return changed_.wait_for(lock, timeout, [&] { return (this->*buffer).find(needle) != std::string::npos; });
}

bool Process::WaitStdout(const std::string& needle, std::chrono::milliseconds timeout) const {
  return waitFor(&Process::out_, needle, timeout);
}

bool Process::WaitStderr(const std::string& needle, std::chrono::milliseconds timeout) const {
  return waitFor(&Process::err_, needle, timeout);
}

}  // namespace qzv::testing
