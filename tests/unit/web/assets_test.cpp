/*
 * Checks that the embedded asset table matches the source assets folder: the same set of relative
 * paths, and identical bytes for each file.
 */
#include "web/assets.h"

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace qzv::web {
namespace {

TEST(Assets, HoldEveryFileOfTheFolderByteForByte) {
  std::filesystem::path folder = std::filesystem::path(QZV_SOURCE_DIR) / "src/web/assets";
  std::set<std::string> onDisk;  // paths below the folder, as the page asks for them
  // generic_string gives forward slashes, so nested files compare equal to asset names such as
  // app/state.js.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) onDisk.insert(entry.path().lexically_relative(folder).generic_string());
  }
  std::set<std::string> embedded;
  for (const Asset& asset : Assets()) {
    embedded.insert(std::string(asset.name));
    EXPECT_EQ(asset.content, testing::ReadFile(folder / asset.name)) << asset.name;
  }
  // Comparing the two sets catches both a file missing from the table and a table entry that has
  // no file behind it.
  EXPECT_EQ(embedded, onDisk);
  EXPECT_TRUE(onDisk.contains("index.html") && onDisk.contains("app.js") && onDisk.contains("app.css"));
  EXPECT_TRUE(onDisk.contains("app/state.js")) << "the page's modules are not below the folder";
}

}  // namespace
}  // namespace qzv::web
