#include "config/process_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "common/text.h"

namespace qzv::config {
namespace {

std::string holderOf(int fd) {
  char text[32] = {};
  ssize_t n = pread(fd, text, sizeof(text) - 1, 0);
  std::string_view pid = n > 0 ? TrimSpace(std::string_view(text, static_cast<size_t>(n))) : "";
  return pid.empty() ? "?" : std::string(pid);
}

}  // namespace

Result<std::unique_ptr<ProcessLock>> ProcessLock::Take(const std::string& settingsPath) {
  std::string path = settingsPath + ".lock";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Fail("не удалось открыть " + path + ": " + OsErrorText(errno));
  std::unique_ptr<ProcessLock> lock(new ProcessLock(fd));
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return Fail("не удалось заблокировать " + path + ": " + OsErrorText(errno));
    return Fail(settingsPath + " уже используется другим процессом (pid " + holderOf(fd) + ")");
  }
  // The pid only makes a refusal clearer: the lock holds without it.
  std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) == 0) {
    ssize_t ignored = pwrite(fd, pid.data(), pid.size(), 0);
    (void)ignored;
  }
  return lock;
}

ProcessLock::~ProcessLock() { close(fd_); }

}  // namespace qzv::config
