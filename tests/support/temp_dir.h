// A fresh folder under $TMPDIR (or /tmp), removed with everything in it.
#pragma once

#include <filesystem>

namespace qzv::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Whole content of a file, or an empty string when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Writes `content` to `path`, replacing it; throws when it cannot.
void WriteFile(const std::filesystem::path& path, const std::string& content);

}  // namespace qzv::testing
