#include "web/static_files.h"

#include <algorithm>
#include <string_view>

#include "web/assets.h"

namespace qzv::web {
namespace {

std::string contentType(std::string_view name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace

void serveStatic(const httplib::Request& req, httplib::Response& res) {
  if (req.path == "/index.html") return res.set_redirect("./", 301);
  std::string_view name = req.path;
  if (name.starts_with('/')) name.remove_prefix(1);
  if (name.empty()) name = "index.html";
  auto assets = Assets();
  auto asset = std::find_if(assets.begin(), assets.end(), [&](const Asset& a) { return a.name == name; });
  if (asset == assets.end()) {
    res.status = 404;
    res.set_content("404 page not found\n", "text/plain; charset=utf-8");
    return;
  }
  res.set_content(asset->content.data(), asset->content.size(), contentType(name));
}

}  // namespace qzv::web
