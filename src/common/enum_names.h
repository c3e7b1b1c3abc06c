// Reading enums from the text their name function writes. The enumerators
// count up from zero and the name function answers "" past the last one, so
// an enumerator added to the enum and to its name function (whose switch the
// compiler checks) is read too, with nothing else to extend.
#pragma once

#include <optional>
#include <string_view>

namespace qzv {

// The enumerator whose name is exactly `text`, or nullopt.
template <typename Enum>
std::optional<Enum> ParseByName(std::string_view (*name)(Enum), std::string_view text) {
  for (int i = 0;; ++i) {
    std::string_view candidate = name(static_cast<Enum>(i));
    if (candidate.empty()) return std::nullopt;
    if (candidate == text) return static_cast<Enum>(i);
  }
}

}  // namespace qzv
