// The settings store: finds, loads or creates the settings file, hands out
// copies, applies changes one at a time and writes each change atomically,
// with the broker password sealed under the key in secret.key beside it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "common/error.h"
#include "config/config.h"
#include "config/process_lock.h"
#include "config/seal.h"

namespace qzv::config {

inline constexpr const char* kSystemConfigPath = "/etc/qzv-masterswitch/config.json";

// The system path when its folder is writable, else the one under
// $HOME/.config/qzv-masterswitch, else the system path all the same.
std::string DefaultPath();
// DefaultPath with the system path and the home folder given (a test seam).
std::string defaultPathFor(const std::string& systemPath, const char* home);

// Reads the key from `path`, or makes a new one and writes it there when the
// file is missing or holds fewer than 32 bytes. Longer files are used through
// their first 32 bytes and left as they are. Done under a lock on the file's
// folder, so that processes starting together on one folder share one key.
Result<Key> loadOrCreateKey(const std::string& path);

class Store {
 public:
  // A change function edits the copy it is given; an error leaves the
  // settings and the file untouched. It runs under the store's lock and must
  // not call back into the store.
  using Change = std::function<Result<void>(Config&)>;

  // Opens the settings file at `path` (blank: DefaultPath()), creating its
  // folder, secret.key and a default file as needed. The store holds the
  // settings' ProcessLock while it lives: the file of a store in another
  // process fails to open.
  static Result<std::unique_ptr<Store>> Open(std::string_view path);

  // A deep copy of the current settings.
  Config Get() const;
  // The current settings themselves, never changed: an update makes new ones.
  // For readers on a hot path, where a deep copy would cost more than the work.
  std::shared_ptr<const Config> Current() const;
  // Applies `change` to a copy, normalises it, makes it current, writes the
  // file and returns a copy. When writing fails, the new settings stay
  // current in memory and the file keeps its previous content.
  Result<Config> Update(const Change& change);
  // As Update, but first keeps the file as it is in BackupPath(), written the
  // same way, and makes the new settings current only once both files are
  // written: when a write fails, what is current and the settings file stay
  // as they were, and the backup, if written, holds them too.
  Result<Config> UpdateKeepingBackup(const Change& change);
  // A key of its own for `purpose`, derived from the one in secret.key: it
  // stays the same across restarts and is never written anywhere.
  Key DerivedKey(std::string_view purpose) const { return Hmac(key_, purpose); }
  // Absolute path of the settings file.
  const std::string& Path() const { return path_; }
  // Where UpdateKeepingBackup keeps the previous file: the path and ".bak".
  std::string BackupPath() const { return path_ + ".bak"; }
  // Writes of the file since the store opened, by outcome.
  uint64_t Writes() const { return writes_.load(std::memory_order_relaxed); }
  uint64_t WriteFailures() const { return writeFailures_.load(std::memory_order_relaxed); }

 private:
  Store(std::string path, const Key& key, std::shared_ptr<ProcessLock> lock)
      : path_(std::move(path)), key_(key), lock_(std::move(lock)) {}
  // `change` applied to a copy of the current settings, normalised.
  Result<std::shared_ptr<const Config>> edited(const Change& change) const;
  void makeCurrent(std::shared_ptr<const Config> cfg);
  // Writes `cfg` to the file and counts the outcome; one at a time (updateMu_).
  Result<void> save(const Config& cfg);
  // Copies the file as it is to BackupPath(); under updateMu_.
  Result<void> backUp() const;
  Result<void> writeFile(const Config& cfg, const std::string& path) const;

  mutable std::shared_mutex mu_;  // guards the pointer cfg_
  std::mutex updateMu_;           // one update, and so one write, at a time
  const std::string path_;
  std::shared_ptr<const Config> cfg_;
  const Key key_;
  std::shared_ptr<ProcessLock> lock_;
  std::atomic<uint64_t> writes_ = 0;
  std::atomic<uint64_t> writeFailures_ = 0;
};

}  // namespace qzv::config
