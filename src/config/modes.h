// The kinds a master is configured with. They are text only in the settings
// file and in requests: read with Parse…, written with …Name.
#pragma once

#include <optional>
#include <string_view>

namespace qzv::config {

// What a master does when it fires on its own.
enum class Mode {
  On,       // switches every load on
  Off,      // switches every load off
  Toggle,   // off when any load is on, else on
  Restore,  // like Toggle, and on switches on only the loads the last off found on
};

// Which change of a trigger fires a master.
enum class Edge {
  Rising,   // off to on
  Falling,  // on to off
};

// "on", "off", "toggle", "restore"; "" for no mode.
std::string_view ModeName(Mode mode);
// The mode of that name exactly, or nullopt.
std::optional<Mode> ParseMode(std::string_view name);

// "rising", "falling"; "" for no edge.
std::string_view EdgeName(Edge edge);
// The edge of that name exactly, or nullopt.
std::optional<Edge> ParseEdge(std::string_view name);

}  // namespace qzv::config
