// The build stamp: fixed when the program is built (CMake cache variables
// QZV_VERSION and QZV_BUILD_TIME), shown by -version, the activity log and the
// state view.
#pragma once

#include <string>

namespace qzv::app {

// Release number, "1.2.1" for this release.
extern const char* const Version;
// Build moment in UTC as RFC 3339; may be empty.
extern const char* const BuildTime;

// Version, followed by " (сборка <BuildTime>)" when BuildTime is not empty.
std::string VersionText();

}  // namespace qzv::app
