// Error values shared by every subsystem: operations that can fail return
// Result<T>, and no exception crosses a module boundary.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace qzv {

// A failure with the text a user reads (Russian). Wrapping errors read
// "context: cause", the cause's text following a colon and a blank.
struct Error {
  std::string text;
};

template <typename T = void>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure: `return Fail("нет соединения с брокером");`
inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected(Error{std::move(text)});
}

}  // namespace qzv
