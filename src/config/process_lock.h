// One process per settings file: two services on one config.json would
// overwrite each other's changes. The lock is a flock on a file beside the
// settings, so the kernel releases it when the process dies, however it dies.
#pragma once

#include <memory>
#include <string>

#include "common/error.h"

namespace qzv::config {

class ProcessLock {
 public:
  // Takes the lock of the settings file `settingsPath` (absolute) or fails
  // with "<settingsPath> уже используется другим процессом (pid N)". The
  // lock file keeps the holder's pid for that message. Within this process
  // the lock is shared: a second store of the same file (a tool reading what
  // the service wrote) gets the one already held.
  static Result<std::shared_ptr<ProcessLock>> Take(const std::string& settingsPath);
  ~ProcessLock();
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;

 private:
  ProcessLock(int fd, std::string settingsPath) : fd_(fd), settingsPath_(std::move(settingsPath)) {}
  static Result<std::shared_ptr<ProcessLock>> take(const std::string& settingsPath);

  int fd_;
  std::string settingsPath_;
};

}  // namespace qzv::config
