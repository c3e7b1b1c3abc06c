// The page's files, compiled into the program from src/web/assets
// (embed_assets.cmake writes their bytes into a source file at build time).
#pragma once

#include <span>
#include <string_view>

namespace qzv::web {

struct Asset {
  std::string_view name;     // the file's path in the folder, e.g. "app.js" or "app/state.js"
  std::string_view content;  // its bytes
};

// Every file of the folder and its subfolders, sorted by name.
std::span<const Asset> Assets();

}  // namespace qzv::web
