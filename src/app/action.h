// What a firing or a command does to loads. Text only where it leaves the
// engine (the event stream, the API) and where a request brings it in.
#pragma once

#include <optional>
#include <string_view>

namespace qzv::app {

enum class Action { On, Off };

// "on" or "off"; "" for no action.
std::string_view ActionName(Action action);
// The action of that name exactly, or nullopt.
std::optional<Action> ParseAction(std::string_view name);

}  // namespace qzv::app
