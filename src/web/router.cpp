/*
 * Dispatches on exact path, then method, with GET handlers also serving HEAD, a fallback for GET
 * requests no route takes, and 405 with an Allow list for everything else.
 */
#include "web/router.h"

#include <set>

namespace qzv::web {

void Router::Handle(const std::string& method, const std::string& path, Handler handler) {
  // Registering the same method and path again replaces the earlier handler.
  routes_[path][method] = std::move(handler);
}

void Router::Serve(const Request& req, Response& res) const {
  // HEAD is mapped to GET for the lookup only; the handler still sees the request's own method.
  const std::string method = req.Method == "HEAD" ? "GET" : req.Method;
  auto path = routes_.find(req.Path);
  if (path != routes_.end()) {
    if (auto route = path->second.find(method); route != path->second.end()) return route->second(req, res);
  }
  if (method == "GET" && fallback_) return fallback_(req, res);

  // A std::set sorts and removes duplicates: a path with GET and POST routes, plus a fallback,
  // answers "Allow: GET, HEAD, POST".
  std::set<std::string> allowed;
  if (fallback_) allowed = {"GET", "HEAD"};
  if (path != routes_.end()) {
    for (const auto& [m, handler] : path->second) {
      allowed.insert(m);
      if (m == "GET") allowed.insert("HEAD");
    }
  }
  std::string allow;
  for (const auto& m : allowed) allow += (allow.empty() ? "" : ", ") + m;
  res.Status = 405;
  res.SetHeader("Allow", allow);
  res.SetContent("метод не разрешён\n", "text/plain; charset=utf-8");
}

}  // namespace qzv::web
