/*
 * Keeps the device list behind a shared mutex: Replace and SetState take it exclusively and bump
 * version_, while Get, List and Len share it and return copies. ListJson caches encoded text per
 * version_ under encodedMu_, so a reader that finds the cache current skips encoding. The cache
 * lock is taken inside mu_ at most briefly, and the encoding itself runs under neither lock.
 */
#include "devices/registry.h"

#include <chrono>
#include <mutex>
#include <utility>

namespace qzv::devices {

void Registry::Replace(std::vector<Device> devices) {
  std::unique_lock lock(mu_);
  std::vector<Device> kept;
  kept.reserve(devices.size());
  std::unordered_map<std::string, size_t> index;
  index.reserve(devices.size());
  for (Device& device : devices) {
    // The key is copied before the device is moved, and kept.size() is the position the device is
    // about to take in kept.
    if (!index.emplace(device.ID, kept.size()).second) continue;  // the first of a duplicate identifier wins
    // indexByID_ and devices_ still describe the previous list here, so a state-less device can
    // look up and inherit its old state and time.
    if (auto old = indexByID_.find(device.ID); old != indexByID_.end() && device.State == Power::Unknown) {
      const Device& previous = devices_[old->second];
      if (previous.State != Power::Unknown) {
        device.State = previous.State;
        device.UpdatedAt = previous.UpdatedAt;
      }
    }
    kept.push_back(std::move(device));
  }
  devices_ = std::move(kept);
  indexByID_ = std::move(index);
  ++version_;
}

StateChange Registry::SetState(const std::string& id, Power state) {
  std::unique_lock lock(mu_);
  auto it = indexByID_.find(id);
  if (it == indexByID_.end()) return {};
  Device& device = devices_[it->second];
  // Built before the state is overwritten, so previous and changed compare against the old value.
  StateChange change{.previous = device.State, .changed = state != device.State, .found = true};
  device.State = state;
  device.UpdatedAt = std::chrono::system_clock::now();
  ++version_;
  return change;
}

std::optional<Device> Registry::Get(const std::string& id) const {
  std::shared_lock lock(mu_);
  auto it = indexByID_.find(id);
  if (it == indexByID_.end()) return std::nullopt;
  return devices_[it->second];
}

std::vector<Device> Registry::List() const {
  std::shared_lock lock(mu_);
  return devices_;
}

std::shared_ptr<const std::string> Registry::ListJson() const {
  std::vector<Device> devices;
  uint64_t version = 0;
  {
    std::shared_lock lock(mu_);
    {
      std::lock_guard encodedLock(encodedMu_);
      // Cached text is reused only when it shows the current version; a stale or absent cache
      // falls through to a fresh copy.
      if (encoded_ && encodedVersion_ == version_) return encoded_;
    }
    // The copy and its version are taken together under the shared lock, so the encoding below
    // runs without holding mu_.
    devices = devices_;
    version = version_;
  }
  auto text = std::make_shared<const std::string>(EncodeDevices(devices));
  std::lock_guard encodedLock(encodedMu_);
  // A reader that encoded a newer list meanwhile keeps its text.
  if (!encoded_ || encodedVersion_ < version) {
    encoded_ = text;
    encodedVersion_ = version;
  }
  return text;
}

size_t Registry::Len() const {
  std::shared_lock lock(mu_);
  return devices_.size();
}


}  // namespace qzv::devices
