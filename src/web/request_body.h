// Reading a request's body before its handler runs, so that every handler
// gets it whole, and refusing bodies above a size limit without reading them.
#pragma once

#include <cstddef>

#include <httplib.h>

namespace qzv::web {

// Largest request body read; the API's own bodies are a few kilobytes.
inline constexpr size_t kMaxBodyBytes = 1 << 20;

// Reads the body of a request whose header has been read into req.body, as
// its Content-Length or chunked coding frames it, first sending "100
// Continue" when the client waits for it. Returns false when the body was not
// read whole: larger than kMaxBodyBytes (declared so: nothing read; found so:
// one byte more than the limit read), malformed framing, or a client that
// stalled or went away. The connection cannot carry another request then.
bool ReadBody(httplib::Stream& stream, httplib::Request& req);

// True when the request's body is larger than kMaxBodyBytes, as declared by
// its Content-Length or as ReadBody found it.
bool BodyTooLarge(const httplib::Request& req);

}  // namespace qzv::web
