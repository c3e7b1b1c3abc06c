// How much an activity-log line matters. Text only where a line leaves the
// service: the event stream, the API and the journal.
#pragma once

#include <string_view>

namespace qzv {

enum class LogLevel {
  Info,   // something happened as it should
  Ok,     // something the operator waits for succeeded
  Warn,   // something needs a look but goes on
  Error,  // something failed
};

// "info", "ok", "warn" or "error".
std::string_view LogLevelName(LogLevel level);

}  // namespace qzv
