// File operations of the settings store, with Russian error texts that name
// the path and the operating system's cause.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"

namespace qzv::config {

// Creates `dir` and its missing parents with permission bits 0755. The error
// names the folder that could not be made: "<path>: <cause>".
Result<void> makeDirs(const std::string& dir);

// The whole file, or nullopt when it does not exist.
Result<std::optional<std::string>> readIfExists(const std::string& path);

// Replaces `path` with `data` so that a power cut leaves either the old or
// the new content, never a truncated file: the data goes to "<path>.tmp"
// (mode 0600), is flushed to stable storage, renamed over `path`, and the
// directory is flushed too. On failure the previous file stays and the
// temporary file is removed.
Result<void> writeFileAtomically(const std::string& path, std::string_view data);

// Whether files can be created in `dir`, creating it (0755) if needed: a
// ".write-probe" file is created there and removed again.
bool writable(const std::string& dir);

// `path` made absolute against the working directory, without "." and ".."
// parts, doubled or trailing separators.
Result<std::string> absoluteClean(const std::string& path);

// An exclusive lock on a folder, for work on files in it that processes
// sharing the folder must do one at a time. Taking it waits while another
// holder has it; the kernel releases it when the holder's process ends.
class FolderLock {
 public:
  // The error names the folder: "не удалось заблокировать <dir>: <cause>".
  static Result<FolderLock> Take(const std::string& dir);
  FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FolderLock& operator=(FolderLock&&) = delete;
  ~FolderLock();

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace qzv::config
