#include "config/process_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string_view>

#include "common/text.h"

namespace qzv::config {
namespace {

// The locks this process holds, by settings path. A flock belongs to an open
// file, so a second open of the lock file here would be refused like another
// process's.
std::mutex registryMu;
std::map<std::string, std::weak_ptr<ProcessLock>>& registry() {
  static std::map<std::string, std::weak_ptr<ProcessLock>> held;
  return held;
}

std::string holderOf(int fd) {
  char text[32] = {};
  ssize_t n = pread(fd, text, sizeof(text) - 1, 0);
  std::string_view pid = n > 0 ? TrimSpace(std::string_view(text, static_cast<size_t>(n))) : "";
  return pid.empty() ? "?" : std::string(pid);
}

}  // namespace

Result<std::shared_ptr<ProcessLock>> ProcessLock::Take(const std::string& settingsPath) {
  std::lock_guard lock(registryMu);
  std::weak_ptr<ProcessLock>& slot = registry()[settingsPath];
  if (auto held = slot.lock()) return held;
  auto taken = take(settingsPath);
  if (taken) {
    slot = *taken;
  } else {
    registry().erase(settingsPath);
  }
  return taken;
}

Result<std::shared_ptr<ProcessLock>> ProcessLock::take(const std::string& settingsPath) {
  std::string path = settingsPath + ".lock";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Fail("не удалось открыть " + path + ": " + OsErrorText(errno));
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    std::string text = err == EWOULDBLOCK ? settingsPath + " уже используется другим процессом (pid " + holderOf(fd) + ")"
                                          : "не удалось заблокировать " + path + ": " + OsErrorText(err);
    close(fd);
    return Fail(text);
  }
  // Made only now: its destructor takes the registry's mutex, which Take holds.
  std::shared_ptr<ProcessLock> lock(new ProcessLock(fd, settingsPath));
  // The pid only makes a refusal clearer: the lock holds without it.
  std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) == 0) {
    ssize_t ignored = pwrite(fd, pid.data(), pid.size(), 0);
    (void)ignored;
  }
  return lock;
}

ProcessLock::~ProcessLock() {
  std::lock_guard lock(registryMu);
  close(fd_);
  if (auto it = registry().find(settingsPath_); it != registry().end() && it->second.expired()) registry().erase(it);
}

}  // namespace qzv::config
