// The page's files at the site root.
#pragma once

#include "web/http_message.h"

namespace qzv::web {

// Answers a GET for one of the compiled-in files: "/" is index.html, "/<name>"
// any other file ("/app/state.js" one in a subfolder), typed by its extension
// and sent with "Cache-Control: no-cache" and without validators.
// "/index.html" redirects (301) to "./", as a file server sends an index page
// to its folder; every other path answers 404 with "404 page not found".
void serveStatic(const Request& req, Response& res);

}  // namespace qzv::web
