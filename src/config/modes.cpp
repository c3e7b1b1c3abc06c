/*
 * Converts master modes and trigger edges to and from their names; each Parse function passes the
 * matching name function to ParseByName.
 */
#include "config/modes.h"

#include "common/enum_names.h"

namespace qzv::config {

std::string_view ModeName(Mode mode) {
  switch (mode) {
    case Mode::On:
      return "on";
    case Mode::Off:
      return "off";
    case Mode::Toggle:
      return "toggle";
    case Mode::Restore:
      return "restore";
  }
  // Reached only for a value outside the enumerators, since the switch returns for each listed
  // one.
  return "";
}

std::optional<Mode> ParseMode(std::string_view name) { return ParseByName(ModeName, name); }

std::string_view EdgeName(Edge edge) {
  switch (edge) {
    case Edge::Rising:
      return "rising";
    case Edge::Falling:
      return "falling";
  }
  return "";
}

std::optional<Edge> ParseEdge(std::string_view name) { return ParseByName(EdgeName, name); }

}  // namespace qzv::config
