// The page's files, compiled into the program from src/web/assets
// (embed_assets.cmake writes their bytes into a source file at build time).
#pragma once

#include <span>
#include <string_view>

namespace qzv::web {

struct Asset {
  std::string_view name;     // the file's name, e.g. "app.js"
  std::string_view content;  // its bytes
};

// Every file of the folder, sorted by name.
std::span<const Asset> Assets();

}  // namespace qzv::web
