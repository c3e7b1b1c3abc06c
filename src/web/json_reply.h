// How the API answers: JSON bodies, the {"error": text} object, and headers
// that must appear once.
#pragma once

#include <string>

#include <httplib.h>

#include "common/json.h"

namespace qzv::web {

// Sets header `name` to `value`, replacing any earlier value (httplib's own
// set_header adds a second one).
void setHeader(httplib::Response& res, const std::string& name, const std::string& value);

// Answers `status` with `value` as compact JSON and a line feed, typed
// "application/json; charset=utf-8"; <, > and & inside strings are escaped.
void writeJSON(httplib::Response& res, int status, const Json& value);

// Answers `status` with {"error": text}.
void writeErr(httplib::Response& res, int status, const std::string& text);

}  // namespace qzv::web
