#include "config/store.h"

#include <filesystem>
#include <mutex>

#include "common/text.h"
#include "config/file_format.h"
#include "config/files.h"

namespace qzv::config {

std::string defaultPathFor(const std::string& systemPath, const char* home) {
  if (writable(std::filesystem::path(systemPath).parent_path().string())) return systemPath;
  if (home != nullptr && *home != '\0') {
    return (std::filesystem::path(home) / ".config" / "qzv-masterswitch" / "config.json").string();
  }
  return systemPath;
}

std::string DefaultPath() { return defaultPathFor(kSystemConfigPath, std::getenv("HOME")); }

Result<Key> loadOrCreateKey(const std::string& path) {
  // The services of several controllers share one folder, so one key, and
  // start together: under the folder's lock each one uses the key the first
  // one made, never one that another start then replaces.
  auto folder = FolderLock::Take(std::filesystem::path(path).parent_path().string());
  if (!folder) return std::unexpected(folder.error());
  auto content = readIfExists(path);
  if (!content) return std::unexpected(content.error());
  Key key;
  if (*content && (*content)->size() >= key.size()) {
    std::copy_n((*content)->begin(), key.size(), key.begin());
    return key;
  }
  auto fresh = RandomKey();
  if (!fresh) return fresh;
  std::string_view bytes(reinterpret_cast<const char*>(fresh->data()), fresh->size());
  if (auto ok = writeFileAtomically(path, bytes); !ok) return std::unexpected(ok.error());
  return fresh;
}

Result<std::unique_ptr<Store>> Store::Open(std::string_view path) {
  auto abs = absoluteClean(IsBlank(path) ? DefaultPath() : std::string(path));
  if (!abs) return std::unexpected(abs.error());
  std::filesystem::path file(*abs);
  std::string dir = file.parent_path().string();
  if (auto ok = makeDirs(dir); !ok) {
    return Fail("не удалось создать каталог конфигурации: " + ok.error().text);
  }
  auto lock = ProcessLock::Take(*abs);
  if (!lock) return std::unexpected(lock.error());
  auto key = loadOrCreateKey((file.parent_path() / "secret.key").string());
  if (!key) return std::unexpected(key.error());
  std::unique_ptr<Store> store(new Store(*abs, *key, std::move(*lock)));

  auto content = readIfExists(*abs);
  if (!content) return std::unexpected(content.error());
  if (!*content) {
    Config defaults;
    defaults.Normalize();
    store->cfg_ = std::make_shared<const Config>(std::move(defaults));
    if (auto ok = store->save(*store->cfg_); !ok) return std::unexpected(ok.error());
    return store;
  }
  auto decoded = decodeFile(**content);
  if (!decoded) return Fail("повреждён " + *abs + ": " + decoded.error().text);
  if (!decoded->sealedPassword.empty()) {
    // A password that cannot be opened (new key, damaged value) is dropped
    // silently: the user enters it again on the page.
    if (auto password = decrypt(*key, decoded->sealedPassword)) decoded->cfg.MQTT.Password = std::move(*password);
  }
  decoded->cfg.Normalize();
  store->cfg_ = std::make_shared<const Config>(std::move(decoded->cfg));
  return store;
}

Config Store::Get() const { return Current()->Clone(); }

std::shared_ptr<const Config> Store::Current() const {
  std::shared_lock lock(mu_);
  return cfg_;
}

Result<Config> Store::Update(const Change& change) {
  // Updates follow one another, so each starts from the last and the file is
  // written in their order; readers only wait for the pointer to be swapped,
  // never for the disk.
  std::lock_guard updating(updateMu_);
  auto next = edited(change);
  if (!next) return std::unexpected(next.error());
  makeCurrent(*next);
  if (auto ok = save(**next); !ok) return std::unexpected(ok.error());
  return (*next)->Clone();
}

Result<Config> Store::UpdateKeepingBackup(const Change& change) {
  std::lock_guard updating(updateMu_);
  auto next = edited(change);
  if (!next) return std::unexpected(next.error());
  if (auto ok = backUp(); !ok) return std::unexpected(ok.error());
  if (auto ok = save(**next); !ok) return std::unexpected(ok.error());
  makeCurrent(*next);
  return (*next)->Clone();
}

Result<std::shared_ptr<const Config>> Store::edited(const Change& change) const {
  Config copy = Current()->Clone();
  if (auto ok = change(copy); !ok) return std::unexpected(ok.error());
  copy.Normalize();
  return std::make_shared<const Config>(std::move(copy));
}

void Store::makeCurrent(std::shared_ptr<const Config> cfg) {
  std::unique_lock lock(mu_);
  cfg_ = std::move(cfg);
}

Result<void> Store::save(const Config& cfg) {
  Result<void> written = writeFile(cfg, path_);
  (written ? writes_ : writeFailures_).fetch_add(1, std::memory_order_relaxed);
  return written;
}

Result<void> Store::backUp() const {
  auto previous = readIfExists(path_);
  if (!previous) return std::unexpected(previous.error());
  // A file removed behind the store's back: the settings it would hold.
  if (!*previous) return writeFile(*Current(), BackupPath());
  return writeFileAtomically(BackupPath(), **previous);
}

Result<void> Store::writeFile(const Config& cfg, const std::string& path) const {
  std::string sealed;
  if (!cfg.MQTT.Password.empty()) {
    auto s = encrypt(key_, cfg.MQTT.Password);
    if (!s) return std::unexpected(s.error());
    sealed = std::move(*s);
  }
  return writeFileAtomically(path, encodeFile(cfg, sealed));
}

}  // namespace qzv::config
