/*
 * Holds the built-in version and build moment and joins them into one display text.
 */
#include "app/build_info.h"

namespace qzv::app {

const char* const Version = QZV_VERSION;
const char* const BuildTime = QZV_BUILD_TIME;

std::string VersionText() {
  std::string text = Version;
  if (*BuildTime != '\0') {
    text += std::string(" (сборка ") + BuildTime + ")";
  }
  return text;
}

}  // namespace qzv::app
