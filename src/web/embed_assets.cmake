# Writes OUTPUT, a C++ source defining qzv::web::Assets() with the bytes of
# every file in ASSETS_DIR and its subfolders, each named by its path below it
# ("app/state.js"). Run as: cmake -DASSETS_DIR=… -DOUTPUT=… -P embed_assets.cmake
file(GLOB_RECURSE names RELATIVE "${ASSETS_DIR}" "${ASSETS_DIR}/*")
list(SORT names)
set(arrays "")
set(entries "")
set(count 0)
foreach(name IN LISTS names)
  file(READ "${ASSETS_DIR}/${name}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # A trailing zero keeps an empty file's array legal; the size leaves it out.
  string(APPEND arrays "const unsigned char kFile${count}[] = {${bytes}0};\n")
  string(APPEND entries "    Asset{\"${name}\", {reinterpret_cast<const char*>(kFile${count}), sizeof kFile${count} - 1}},\n")
  math(EXPR count "${count} + 1")
endforeach()

file(WRITE "${OUTPUT}.new" "// Generated from src/web/assets by embed_assets.cmake; do not edit.
#include <array>

#include \"web/assets.h\"

namespace qzv::web {
namespace {

${arrays}
}  // namespace

std::span<const Asset> Assets() {
  static const std::array<Asset, ${count}> assets = {
${entries}  };
  return assets;
}

}  // namespace qzv::web
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
