#include "web/router.h"

#include <set>

namespace qzv::web {

void Router::Handle(const std::string& method, const std::string& path, Handler handler) {
  routes_[path][method] = std::move(handler);
}

void Router::Serve(const httplib::Request& req, httplib::Response& res) const {
  const std::string method = req.method == "HEAD" ? "GET" : req.method;
  auto path = routes_.find(req.path);
  if (path != routes_.end()) {
    if (auto route = path->second.find(method); route != path->second.end()) return route->second(req, res);
  }
  if (method == "GET" && fallback_) return fallback_(req, res);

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
  res.status = 405;
  res.set_header("Allow", allow);
  res.set_content("метод не разрешён\n", "text/plain; charset=utf-8");
}

}  // namespace qzv::web
