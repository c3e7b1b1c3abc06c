/*
 * Gives each log level its lowercase name; a value outside the four cases falls back to "info".
 */
#include "common/log_level.h"

namespace qzv {

std::string_view LogLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Info:
      return "info";
    case LogLevel::Ok:
      return "ok";
    case LogLevel::Warn:
      return "warn";
    case LogLevel::Error:
      return "error";
  }
  return "info";
}

}  // namespace qzv
