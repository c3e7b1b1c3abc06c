// Routing by method and exact path.
#pragma once

#include <map>
#include <string>

#include <httplib.h>

namespace qzv::web {

class Router {
 public:
  using Handler = httplib::Server::Handler;

  // Routes `method` requests for exactly `path` to `handler`; a GET route
  // also answers HEAD.
  void Handle(const std::string& method, const std::string& path, Handler handler);
  // Answers GET and HEAD requests for every path without a GET route.
  void Fallback(Handler handler) { fallback_ = std::move(handler); }

  // Calls the handler the request's method and path select. Any other method
  // answers 405 with an Allow header naming the methods the path takes.
  void Serve(const httplib::Request& req, httplib::Response& res) const;

 private:
  std::map<std::string, std::map<std::string, Handler>> routes_;  // path → method → handler
  Handler fallback_;
};

}  // namespace qzv::web
