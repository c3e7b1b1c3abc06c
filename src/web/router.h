// Routing by method and exact path.
#pragma once

#include <map>
#include <string>

#include "web/http_message.h"

namespace qzv::web {

// A handler that calls `method` on `owner`, which must outlive every
// request it serves.
template <typename Owner>
Handler Bind(Owner& owner, void (Owner::*method)(const Request&, Response&)) {
  return [&owner, method](const Request& req, Response& res) { (owner.*method)(req, res); };
}

class Router {
 public:
  // Routes `method` requests for exactly `path` to `handler`; a GET route
  // also answers HEAD.
  void Handle(const std::string& method, const std::string& path, Handler handler);
  // Answers GET and HEAD requests for every path without a GET route.
  void Fallback(Handler handler) { fallback_ = std::move(handler); }

  // Calls the handler the request's method and path select. Any other method
  // answers 405 with an Allow header naming the methods the path takes.
  void Serve(const Request& req, Response& res) const;

 private:
  std::map<std::string, std::map<std::string, Handler>> routes_;  // path → method → handler
  Handler fallback_;
};

}  // namespace qzv::web
