#include "config/modes.h"

#include <array>

namespace qzv::config {
namespace {

constexpr std::array kModes{Mode::On, Mode::Off, Mode::Toggle, Mode::Restore};
constexpr std::array kEdges{Edge::Rising, Edge::Falling};

template <typename Kind, size_t N>
std::optional<Kind> parse(const std::array<Kind, N>& kinds, std::string_view (*name)(Kind), std::string_view text) {
  for (Kind kind : kinds) {
    if (name(kind) == text) return kind;
  }
  return std::nullopt;
}

}  // namespace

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
  return "toggle";
}

std::optional<Mode> ParseMode(std::string_view name) { return parse(kModes, ModeName, name); }

std::string_view EdgeName(Edge edge) {
  switch (edge) {
    case Edge::Rising:
      return "rising";
    case Edge::Falling:
      return "falling";
  }
  return "rising";
}

std::optional<Edge> ParseEdge(std::string_view name) { return parse(kEdges, EdgeName, name); }

}  // namespace qzv::config
