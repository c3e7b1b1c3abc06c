// JSON helpers every subsystem uses on outside input and on output.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace qzv {

// Insertion-ordered JSON: every object this service writes keeps the key order
// its format prescribes.
using Json = nlohmann::ordered_json;

// Deepest nesting accepted from outside. Deeper documents are refused because
// dumping such a value recurses once per level and would overflow the stack.
inline constexpr int kMaxJsonDepth = 10000;

// Parses exactly one JSON document (trailing characters are an error), nested
// at most kMaxJsonDepth levels. Errors read "некорректный JSON: <detail>".
Result<Json> ParseJson(std::string_view text);

// Parses the first JSON value of `text` and ignores whatever follows it, as
// request bodies are read. Same depth limit and error texts as ParseJson.
Result<Json> ParseFirstJsonValue(std::string_view text);

// Compact (indent < 0) or indented text of `value`. Never throws: invalid
// UTF-8 in strings is written as U+FFFD.
std::string DumpJson(const Json& value, int indent = -1);

// Appends `text` as a JSON string, exactly as DumpJson would write it.
void AppendJsonString(std::string& out, std::string_view text);

// Rewrites <, > and & in dumped JSON text as \u003c, \u003e and \u0026. Exact,
// because these characters can occur in JSON text only inside strings.
std::string EscapeHtmlChars(std::string_view dumped);
// The same, appended to `out`.
void AppendHtmlEscaped(std::string& out, std::string_view dumped);

}  // namespace qzv
