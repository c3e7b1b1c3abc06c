#include "web/assets.h"

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace qzv::web {
namespace {

TEST(Assets, HoldEveryFileOfTheFolderByteForByte) {
  std::filesystem::path folder = std::filesystem::path(QZV_SOURCE_DIR) / "src/web/assets";
  std::set<std::string> onDisk;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) onDisk.insert(entry.path().filename());
  std::set<std::string> embedded;
  for (const Asset& asset : Assets()) {
    embedded.insert(std::string(asset.name));
    EXPECT_EQ(asset.content, testing::ReadFile(folder / asset.name)) << asset.name;
  }
  EXPECT_EQ(embedded, onDisk);
  EXPECT_TRUE(onDisk.contains("index.html") && onDisk.contains("app.js") && onDisk.contains("app.css"));
}

}  // namespace
}  // namespace qzv::web
