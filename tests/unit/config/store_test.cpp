/*
 * Exercises Store, which keeps a JSON settings file with a sealed MQTT password, a secret.key
 * beside it and a .lock file that keeps other processes out. Open creates what is missing, opens
 * the password and normalises the settings in memory only. Update and UpdateKeepingBackup run a
 * callback on the settings and write the file by way of a path ending in .tmp. The tests cover
 * permissions, restarts, damaged files, failing writes, the backup, the lock and stores opened
 * together in one folder.
 */
#include "config/store.h"

#include <signal.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/file_format.h"
#include "support/temp_dir.h"

namespace qzv::config {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

int modeOf(const fs::path& p) {
  struct stat st {};
  // Only the permission bits are kept, so 0600 compares directly; -1 when the path cannot be
  // stat'ed.
  return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

std::unique_ptr<Store> mustOpen(const fs::path& path) {
  auto store = Store::Open(path.string());
  // Records a failed open without stopping the test and returns nullptr, so callers assert before
  // relying on the store.
  EXPECT_TRUE(store) << store.error().text;
  return store ? std::move(*store) : nullptr;
}

Result<void> setPassword(Config& c) {
  c.MQTT.Host = "broker";
  c.MQTT.Login = "ctl";
  c.MQTT.Password = "секрет";
  return {};
}

class StoreTest : public ::testing::Test {
 protected:
  TempDir tmp;
  // Two folder levels below the temporary directory, so the first Open has to create them.
  fs::path path = tmp / "etc" / "qzv" / "config.json";
};

TEST_F(StoreTest, FirstOpenCreatesFolderKeyAndDefaultFile) {
  auto store = mustOpen(path);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Path(), path.string());
  EXPECT_EQ(modeOf(path.parent_path()), 0755);
  EXPECT_EQ(fs::file_size(path.parent_path() / "secret.key"), 32u);
  EXPECT_EQ(modeOf(path.parent_path() / "secret.key"), 0600);
  EXPECT_EQ(modeOf(path), 0600);
  Config defaults;
  defaults.Normalize();
  // The default file is exactly the normalised defaults encoded with an empty sealed password.
  EXPECT_EQ(ReadFile(path), encodeFile(defaults, ""));
  // Writes go through this temporary path, which must be gone once the write is done.
  EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
}

TEST_F(StoreTest, PasswordIsSealedAndOpensAgainAfterARestart) {
  auto store = mustOpen(path);
  ASSERT_TRUE(store->Update(setPassword));
  std::string first = ReadFile(path);
  // The plain password must not appear anywhere in the file.
  EXPECT_EQ(first.find("секрет"), std::string::npos);
  auto firstSealed = decodeFile(first)->sealedPassword;
  ASSERT_FALSE(firstSealed.empty());

  ASSERT_TRUE(store->Update([](Config&) -> Result<void> { return {}; }));
  auto secondSealed = decodeFile(ReadFile(path))->sealedPassword;
  // A save with no change still seals anew, so the stored text differs each time.
  EXPECT_NE(firstSealed, secondSealed);

  store.reset();
  auto reopened = mustOpen(path);
  EXPECT_EQ(reopened->Get().MQTT.Password, "секрет");
  EXPECT_EQ(reopened->Get().MQTT.Host, "broker");
}

TEST_F(StoreTest, KeyFileLongerThan32BytesIsUsedAndKeptShorterIsReplaced) {
  mustOpen(path);
  fs::path keyPath = path.parent_path() / "secret.key";
  std::string key = ReadFile(keyPath);
  // Only the first 32 bytes serve as the key, so the password still opens, and the file is left at
  // 40 bytes.
  WriteFile(keyPath, key + "12345678");  // 40 bytes, same first 32
  {
    auto store = mustOpen(path);
    ASSERT_TRUE(store->Update(setPassword));
  }
  EXPECT_EQ(ReadFile(keyPath), key + "12345678");
  EXPECT_EQ(mustOpen(path)->Get().MQTT.Password, "секрет");

  // At 31 bytes the key is too short and Open writes a fresh 32-byte key in its place.
  WriteFile(keyPath, key.substr(0, 31));
  auto store = mustOpen(path);
  EXPECT_EQ(ReadFile(keyPath).size(), 32u);
  EXPECT_NE(ReadFile(keyPath), key);
  // The old sealed value no longer opens: an empty password, the file as it was until the next save.
  EXPECT_EQ(store->Get().MQTT.Password, "");
  EXPECT_FALSE(decodeFile(ReadFile(path))->sealedPassword.empty());
  ASSERT_TRUE(store->Update([](Config&) -> Result<void> { return {}; }));
  // Saving with the empty password writes an empty sealed field.
  EXPECT_TRUE(decodeFile(ReadFile(path))->sealedPassword.empty());
}

TEST_F(StoreTest, UnopenableSealedPasswordsGiveAnEmptyPassword) {
  mustOpen(path);
  // Three sealed values that do not open for different reasons; none of them may make Open fail.
  for (const char* sealed : {"не base64", "YWJjZGVmZ2hpams=", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}) {
    WriteFile(path, std::string(R"({"mqtt":{"host":"h"},"mqttPasswordEnc":")") + sealed + "\"}");
    auto store = mustOpen(path);
    ASSERT_TRUE(store) << sealed;
    EXPECT_EQ(store->Get().MQTT.Password, "") << sealed;
    EXPECT_EQ(store->Get().MQTT.Host, "h");
  }
}

TEST_F(StoreTest, OpenNormalisesInMemoryButLeavesTheFileUntilTheNextUpdate) {
  mustOpen(path);
  // Port is missing, the host has spaces around it and "extra" is a key the settings do not know.
  std::string original = R"({"webAddr":":1","mqtt":{"host":" h "},"extra":true})";
  WriteFile(path, original);
  auto store = mustOpen(path);
  EXPECT_EQ(store->Get().MQTT.Port, 1883);
  EXPECT_EQ(store->Get().MQTT.Host, "h");
  EXPECT_EQ(ReadFile(path), original);
  ASSERT_TRUE(store->Update([](Config&) -> Result<void> { return {}; }));
  EXPECT_EQ(ReadFile(path).find("extra"), std::string::npos);
  // The rewrite drops unknown keys and writes the defaulted port.
  EXPECT_NE(ReadFile(path).find("\"port\": 1883"), std::string::npos);
}

TEST_F(StoreTest, DamagedFileIsReportedWithItsAbsolutePathAndLeftUntouched) {
  mustOpen(path);
  // Empty, cut short, a port given as text, and a fractional port out of range.
  for (std::string damaged : {"", "{", R"({"mqtt":{"port":"1883"}})", R"({"mqtt":{"port":70000.5}})"}) {
    WriteFile(path, damaged);
    auto store = Store::Open(path.string());
    ASSERT_FALSE(store) << damaged;
    // The error names the absolute path of the damaged file.
    EXPECT_TRUE(store.error().text.starts_with("повреждён " + path.string() + ": ")) << store.error().text;
    EXPECT_EQ(ReadFile(path), damaged);
  }
}

TEST_F(StoreTest, FailingChangeLeavesSettingsAndFileAlone) {
  auto store = mustOpen(path);
  std::string before = ReadFile(path);
  auto result = store->Update([](Config& c) -> Result<void> {
    c.WebAddr = ":1";
    return Fail("отказ");
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "отказ");
  EXPECT_EQ(ReadFile(path), before);
  // Neither memory nor file takes the change made before the callback failed; ":8477" is the
  // default.
  EXPECT_EQ(store->Get().WebAddr, ":8477");
}

// Lowers the file-size limit so that every write past a few bytes fails, as
// on a full disk; root is not exempt from it.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // Without ignoring SIGXFSZ, a write past the limit would kill the test process instead of
    // failing.
    signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  rlimit saved_{};
};

TEST_F(StoreTest, FailedWriteKeepsThePreviousFileAndLeavesNoTemporaryFile) {
  auto store = mustOpen(path);
  std::string before = ReadFile(path);
  Result<Config> result;
  {
    FileSizeLimit limit(16);
    result = store->Update([](Config& c) -> Result<void> {
      c.WebAddr = ":9000";
      return {};
    });
  }
  ASSERT_FALSE(result);
  // The error names the temporary path, where the write failed.
  EXPECT_TRUE(result.error().text.starts_with("не удалось записать " + path.string() + ".tmp")) << result.error().text;
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
  EXPECT_EQ(store->Get().WebAddr, ":9000");  // current in memory all the same
}

Result<void> addMaster(Config& c) {
  Master m;
  // IDs count the masters already present, so the first is "ms-0".
  m.ID = "ms-" + std::to_string(c.Masters.size());
  c.Masters.push_back(m);
  return {};
}

TEST_F(StoreTest, UpdateKeepingBackupKeepsThePreviousFileByteForByte) {
  auto store = mustOpen(path);
  ASSERT_TRUE(store->Update(setPassword));
  std::string first = ReadFile(path);
  ASSERT_TRUE(store->UpdateKeepingBackup(addMaster));
  EXPECT_EQ(store->BackupPath(), path.string() + ".bak");
  EXPECT_EQ(ReadFile(store->BackupPath()), first);
  // The backup gets the same owner-only mode as the settings file.
  EXPECT_EQ(modeOf(store->BackupPath()), 0600);
  EXPECT_FALSE(fs::exists(store->BackupPath() + ".tmp"));
  EXPECT_EQ(decodeFile(ReadFile(path))->cfg.Masters.size(), 1u);

  std::string second = ReadFile(path);
  ASSERT_TRUE(store->UpdateKeepingBackup(addMaster));
  EXPECT_EQ(ReadFile(store->BackupPath()), second);

  // Removed behind the store's back: the backup holds the settings the file held.
  fs::remove(path);
  ASSERT_TRUE(store->UpdateKeepingBackup(addMaster));
  auto kept = decodeFile(ReadFile(store->BackupPath()));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->cfg.Masters.size(), 2u);
  EXPECT_FALSE(kept->sealedPassword.empty());
  // Memory holds three masters; the backup holds the two that were current before this update.
  EXPECT_EQ(store->Get().Masters.size(), 3u);
}

// Either write failing leaves what is current and the settings file as they
// were; a backup written before the failure holds those same settings.
TEST_F(StoreTest, UpdateKeepingBackupChangesNothingWhenAWriteFails) {
  for (const char* blocked : {".bak", ".tmp"}) {
    TempDir dir;
    fs::path file = dir / "config.json";
    auto store = mustOpen(file);
    ASSERT_TRUE(store->Update(addMaster));
    std::string before = ReadFile(file);
    // A folder with an entry in it at that path cannot be replaced or opened as a file, so the
    // write to it fails.
    fs::create_directories(file.string() + blocked + "/x");

    auto result = store->UpdateKeepingBackup(addMaster);
    ASSERT_FALSE(result) << blocked;
    EXPECT_TRUE(result.error().text.starts_with("не удалось ")) << result.error().text;
    // Unlike a failing plain Update, this leaves the settings in memory unchanged.
    EXPECT_EQ(store->Get().Masters.size(), 1u) << blocked;
    EXPECT_EQ(ReadFile(file), before) << blocked;
    if (std::string(blocked) == ".tmp") {
      // The backup is written before the settings file, so with .tmp blocked it has already been
      // made.
      EXPECT_EQ(ReadFile(store->BackupPath()), before);
    }
  }
}

TEST_F(StoreTest, FolderThatCannotBeCreated) {
  WriteFile(tmp / "file", "x");
  // The parent "file" is a regular file, so the folder beneath it cannot be created.
  auto store = Store::Open((tmp / "file" / "sub" / "config.json").string());
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().text, "не удалось создать каталог конфигурации: " + (tmp / "file").string() +
                                    ": не является каталогом");
}

TEST_F(StoreTest, RelativePathBecomesAbsoluteAndClean) {
  fs::path cwd = fs::current_path();
  fs::current_path(tmp.path());
  auto store = Store::Open("./a//b/../config.json");
  // The working directory is restored before any assertion can end the test.
  fs::current_path(cwd);
  ASSERT_TRUE(store) << store.error().text;
  // "//", "." and ".." are resolved against the working directory at Open.
  EXPECT_EQ((*store)->Path(), (tmp / "a" / "config.json").string());
}

TEST(DefaultPath, PrefersTheSystemFolderThenHome) {
  TempDir tmp;
  std::string system = (tmp / "etc" / "qzv-masterswitch" / "config.json").string();
  // A system path whose folder can be made and written is chosen, and the probe file is removed
  // again.
  EXPECT_EQ(defaultPathFor(system, "/home/u"), system);
  EXPECT_FALSE(fs::exists(tmp / "etc" / "qzv-masterswitch" / ".write-probe"));

  WriteFile(tmp / "blocker", "x");
  std::string unwritable = (tmp / "blocker" / "qzv" / "config.json").string();
  // When the system folder cannot be made, the path falls under the home folder's .config.
  EXPECT_EQ(defaultPathFor(unwritable, "/home/u"), "/home/u/.config/qzv-masterswitch/config.json");
  EXPECT_EQ(defaultPathFor(unwritable, ""), unwritable);
  // With no home, empty or null, the system path is returned even though it is unwritable.
  EXPECT_EQ(defaultPathFor(unwritable, nullptr), unwritable);
}

// Takes the settings' lock as another process would (an open file of its
// own), writing `pid` into it; -1 when the lock is held already.
int lockAsAnotherProcess(const fs::path& settings, const std::string& pid) {
  // flock ties the lock to this open file description, so it conflicts with the store's lock even
  // inside one process.
  int fd = open((settings.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  // The store's refusal quotes this pid, so it is written from offset 0 over anything earlier.
  EXPECT_EQ(ftruncate(fd, 0), 0);
  EXPECT_EQ(pwrite(fd, pid.data(), pid.size(), 0), static_cast<ssize_t>(pid.size()));
  return fd;
}

TEST(Store, OneProcessPerSettingsFile) {
  TempDir tmp;
  fs::path path = tmp / "config.json";
  int other = lockAsAnotherProcess(path, "4242\n");
  ASSERT_GE(other, 0);
  auto refused = Store::Open(path.string());
  ASSERT_FALSE(refused);
  // The pid is quoted without the trailing newline written into the lock file.
  EXPECT_EQ(refused.error().text, path.string() + " уже используется другим процессом (pid 4242)");
  // The lock belongs to one settings file, not to its folder.
  EXPECT_TRUE(mustOpen(tmp / "other.json")) << "another settings file in the same folder";
  close(other);

  auto first = mustOpen(path);
  // A second store for the same file in this process opens too, and the lock stays taken until
  // both are gone.
  auto second = mustOpen(path);  // this process's own: shares the lock
  EXPECT_EQ(lockAsAnotherProcess(path, "1\n"), -1);
  first.reset();
  EXPECT_EQ(lockAsAnotherProcess(path, "1\n"), -1) << "held while any store of this process lives";
  second.reset();
  int free = lockAsAnotherProcess(path, "1\n");
  EXPECT_GE(free, 0);
  close(free);
}

// Services of several controllers share one folder and so its secret.key,
// and start together at boot: the first to open makes the key, the others
// must use that one, or a password sealed under a key another start then
// replaced would not open again.
TEST(Store, SettingsFilesOpenedTogetherInOneFolderShareTheKey) {
  TempDir tmp;
  constexpr int kServices = 8;
  std::vector<std::unique_ptr<Store>> stores(kServices);
  std::vector<std::string> errors(kServices);
  // The latch releases all eight threads together so that their Opens race for the key.
  std::latch start(kServices);
  std::vector<std::thread> opening;
  for (int i = 0; i < kServices; ++i) {
    opening.emplace_back([&, i] {
      start.arrive_and_wait();
      auto store = Store::Open((tmp / ("site" + std::to_string(i) + ".json")).string());
      if (store) {
        stores[i] = std::move(*store);
      } else {
        errors[i] = store.error().text;
      }
    });
  }
  for (auto& t : opening) t.join();
  for (int i = 0; i < kServices; ++i) {
    ASSERT_TRUE(stores[i]) << i << ": " << errors[i];
    ASSERT_TRUE(stores[i]->Update(setPassword));
  }
  // Stores are destroyed before reopening, so each reopen reads the key from disk.
  stores.clear();
  for (int i = 0; i < kServices; ++i) {
    EXPECT_EQ(mustOpen(tmp / ("site" + std::to_string(i) + ".json"))->Get().MQTT.Password, "секрет") << i;
  }
}

// The derived key depends only on the stored key and the purpose text, so it is the same after
// reopening and different for another purpose.
TEST(Store, DerivedKeysDifferByPurposeAndOutliveTheStore) {
  TempDir tmp;
  Key session = mustOpen(tmp / "config.json")->DerivedKey("web-session");
  auto reopened = mustOpen(tmp / "config.json");
  EXPECT_EQ(reopened->DerivedKey("web-session"), session);
  EXPECT_NE(reopened->DerivedKey("other"), session);
}

}  // namespace
}  // namespace qzv::config
