// Refusing requests that a page of another site makes a visitor's browser
// send. The API has no login, so without this check any web page could
// switch a building's lights or redirect the broker password.
#pragma once

#include <string_view>

#include "web/http_message.h"

namespace qzv::web {

// True when `origin` (an Origin header: "http://host:port") names the same
// host and port as `host` (a Host header: "host:port"). Ports left out are
// the default of the origin's scheme on both sides, host names compare
// without regard to case; "null" and schemes other than http and https
// never match.
bool SameOrigin(std::string_view origin, std::string_view host);

// True for a POST under "/api/" whose Origin header is present and names
// another site; requests without Origin (curl, scripts) pass.
bool IsCrossSitePost(const Request& req);

}  // namespace qzv::web
