#include "app/action.h"

namespace qzv::app {

std::string_view ActionName(Action action) {
  switch (action) {
    case Action::On:
      return "on";
    case Action::Off:
      return "off";
  }
  return "off";
}

std::optional<Action> ParseAction(std::string_view name) {
  for (Action action : {Action::On, Action::Off}) {
    if (ActionName(action) == name) return action;
  }
  return std::nullopt;
}

}  // namespace qzv::app
