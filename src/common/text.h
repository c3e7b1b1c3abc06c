// Small text helpers with the exact rules the service's formats rely on.
#pragma once

#include <string>
#include <string_view>

namespace qzv {

// `s` without leading and trailing Unicode white space (the White_Space
// property: ASCII blanks and line breaks, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view TrimSpace(std::string_view s);

// True when `s` holds nothing but Unicode white space.
inline bool IsBlank(std::string_view s) { return TrimSpace(s).empty(); }

// ASCII letters lowered; every other byte unchanged.
std::string AsciiLower(std::string_view s);

// Every character lowered by Unicode's simple case mapping ("Состояние" gives
// "состояние"); bytes that are not valid UTF-8 stay as they are.
std::string UnicodeLower(std::string_view s);

// Each ASCII control character (line breaks, tabs, DEL) replaced by a space,
// so that a text from outside stays one line of a line-based protocol.
std::string OneLine(std::string_view s);

// Russian text for an operating-system error number, for messages an
// electrician reads ("нет места на устройстве"); strerror's text for rarer ones.
std::string OsErrorText(int err);

}  // namespace qzv
