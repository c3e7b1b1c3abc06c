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

void serveStatic(const Request& req, Response& res) {
  if (req.Path == "/index.html") {
    res.Status = 301;
    res.SetHeader("Location", "./");
    return;
  }
  std::string_view name = req.Path;
  if (name.starts_with('/')) name.remove_prefix(1);
  if (name.empty()) name = "index.html";
  auto assets = Assets();
  auto asset = std::find_if(assets.begin(), assets.end(), [&](const Asset& a) { return a.name == name; });
  if (asset == assets.end()) {
    res.Status = 404;
    res.SetContent("404 page not found\n", "text/plain; charset=utf-8");
    return;
  }
  res.SetContent(std::string(asset->content), contentType(name));
  // The page's files change together when the program is upgraded, and a
  // page whose modules came from two versions breaks: the browser must ask
  // again every time instead of keeping a copy it thinks fresh.
  res.SetHeader("Cache-Control", "no-cache");
}

}  // namespace qzv::web
