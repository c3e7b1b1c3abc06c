#include "mqttc/link.h"

#include <fmt/format.h>

namespace qzv::mqttc {
namespace {

// The refusals of a 3.1.1 CONNACK.
const char* refusal311(int code) {
  switch (code) {
    case 1:
      return "unacceptable protocol version";
    case 2:
      return "identifier rejected";
    case 3:
      return "server unavailable";
    case 4:
      return "bad user name or password";
    case 5:
      return "not authorized";
    default:
      return "unknown reason";
  }
}

}  // namespace

std::string PublishTimeout(const std::string& topic) { return "таймаут публикации в " + topic; }

std::string RefusalText(int code, bool v5, const std::string& reason5) {
  return fmt::format("server denied connect (reason: {}): {}", code, v5 ? reason5 : refusal311(code));
}

}  // namespace qzv::mqttc
