// How the API answers: JSON bodies and the {"error": text} object.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"
#include "web/http_message.h"

namespace qzv::web {

// Answers `status` with `value` as compact JSON and a line feed, typed
// "application/json; charset=utf-8"; <, > and & inside strings are escaped.
void writeJSON(Response& res, int status, const Json& value);
// The same for a value already written as compact JSON text.
void writeJSONText(Response& res, int status, std::string_view json);

// Answers `status` with {"error": text}.
void writeErr(Response& res, int status, const std::string& text);

}  // namespace qzv::web
