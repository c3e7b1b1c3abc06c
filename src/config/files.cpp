/*
 * Low-level file work for the settings store on POSIX calls. Writes go through
 * writeFileAtomically: writeAndSync fills and flushes "<path>.tmp" through the closing Fd wrapper,
 * rename swaps it in, and syncDir flushes the folder. Reading, folder creation, a writability
 * probe, path cleaning and a flock-based folder lock complete the set; failures become Russian
 * messages built by osFail or OsErrorText.
 */
#include "config/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/text.h"

namespace qzv::config {
namespace {

namespace fs = std::filesystem;

std::unexpected<Error> osFail(const char* what, const std::string& path, int err) {
  return Fail(std::string("не удалось ") + what + " " + path + ": " + OsErrorText(err));
}

// A descriptor closed on every path out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting the error that a deferred write may surface only here.
  int close() {
    // Marks the descriptor closed even when close fails, so the destructor does not close it a
    // second time.
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

Result<void> writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    // A write interrupted by a signal before writing anything is simply retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return osFail("записать", path, errno);
    // A short write leaves the rest of `data` for the next round.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<void> writeAndSync(const std::string& path, std::string_view data) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return osFail("создать", path, errno);
  // A leftover temporary file keeps its old mode on O_TRUNC; the settings hold a sealed secret.
  if (::fchmod(fd.get(), 0600) != 0) return osFail("изменить права", path, errno);
  if (auto ok = writeAll(fd.get(), data, path); !ok) return ok;
  // The data must reach the disk before the rename, or a power cut could leave the new name
  // pointing at incomplete content.
  if (::fsync(fd.get()) != 0) return osFail("сохранить на диск", path, errno);
  if (fd.close() != 0) return osFail("записать", path, errno);
  return {};
}

void syncDir(const std::string& dir) {
  // Best effort: the rename is already done; a failure here only weakens durability.
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace

Result<void> makeDirs(const std::string& dir) {
  fs::path prefix;
  for (const auto& part : fs::path(dir)) {
    prefix /= part;
    // Walks the path one component at a time: for "/a/b" it tries "/", "/a" and "/a/b", skipping
    // those that already exist as folders.
    if (::mkdir(prefix.c_str(), 0755) == 0) continue;
    int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    // An existing non-folder in the way is reported as "не является каталогом" rather than as
    // already existing.
    return Fail(prefix.string() + ": " + OsErrorText(err == EEXIST ? ENOTDIR : err));
  }
  return {};
}

Result<std::optional<std::string>> readIfExists(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // A missing file is not an error: success with an empty optional.
    if (errno == ENOENT) return std::optional<std::string>();
    return osFail("прочитать", path, errno);
  }
  std::string content;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return osFail("прочитать", path, errno);
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  return std::optional<std::string>(std::move(content));
}

Result<void> writeFileAtomically(const std::string& path, std::string_view data) {
  std::string tmp = path + ".tmp";
  auto ok = writeAndSync(tmp, data);
  // Renames only when the temporary file was written in full; otherwise the old file is left
  // untouched.
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = osFail("переименовать", tmp, errno);
  if (!ok) {
    ::unlink(tmp.c_str());
    return ok;
  }
  // For a bare file name parent_path is empty, the open in syncDir fails and nothing is flushed.
  syncDir(fs::path(path).parent_path().string());
  return {};
}

bool writable(const std::string& dir) {
  if (!makeDirs(dir)) return false;
  std::string probe = (fs::path(dir) / ".write-probe").string();
  // Without O_EXCL a leftover probe file is reused rather than failing.
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

Result<std::string> absoluteClean(const std::string& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) return Fail("не удалось определить абсолютный путь " + path + ": " + OsErrorText(ec.value()));
  std::string clean = abs.lexically_normal().string();
  while (clean.size() > 1 && clean.ends_with('/')) clean.pop_back();
  return clean;
}

Result<FolderLock> FolderLock::Take(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return osFail("заблокировать", dir, errno);
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    ::close(fd);
    return osFail("заблокировать", dir, err);
  }
  // The descriptor stays open for the lock's lifetime; closing it in the destructor releases the
  // lock.
  return FolderLock(fd);
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace qzv::config
