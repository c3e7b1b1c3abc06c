/*
 * Turns each Action into its text and back; parsing passes ActionName itself to ParseByName.
 */
#include "app/action.h"

#include "common/enum_names.h"

namespace qzv::app {

std::string_view ActionName(Action action) {
  switch (action) {
    case Action::On:
      return "on";
    case Action::Off:
      return "off";
  }
  return "";
}

std::optional<Action> ParseAction(std::string_view name) { return ParseByName(ActionName, name); }

}  // namespace qzv::app
