/*
 * Tests SameOrigin and IsCrossSitePost. SameOrigin compares the host and port of an Origin header
 * with a Host header, ignoring case and treating a missing port as the scheme's default.
 * IsCrossSitePost refuses only POST requests under /api whose Origin does not match the Host.
 */
#include "web/cross_site.h"

#include <gtest/gtest.h>

namespace qzv::web {
namespace {

TEST(SameOrigin, ComparesHostAndPortWithDefaultPortsMadeExplicit) {
  struct Case {
    const char* origin;
    const char* host;
    bool same;
  } cases[] = {
      {"http://192.168.1.5:8477", "192.168.1.5:8477", true},
      {"http://Box.Local:8477", "box.local:8477", true},
      {"http://box", "box", true},
      {"http://box", "box:80", true},
      {"http://box:80", "box", true},
      {"https://box", "box:443", true},
      {"https://box", "box", true},  // behind a TLS proxy that keeps the Host
      {"http://[::1]:8477", "[::1]:8477", true},
      {"http://[fe80::1]", "[fe80::1]:80", true},
      {"http://evil.example", "box:8477", false},
      {"http://box:8478", "box:8477", false},
      {"http://box", "box:8477", false},
      {"https://box", "box:80", false},
      {"http://box.evil.example:8477", "box:8477", false},
      {"null", "box:8477", false},
      {"file://", "box:8477", false},
      {"ftp://box:8477", "box:8477", false},
      {"http://box:8477/", "box:8477", false},
      {"http://box:8477", "", false},
      {"", "box:8477", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SameOrigin(c.origin, c.host), c.same) << c.origin << " / " << c.host;
}

TEST(IsCrossSitePost, OnlyPostsUnderTheApiWithAForeignOriginAreRefused) {
  struct Case {
    const char* method;
    const char* path;
    const char* origin;  // nullptr: no Origin header
    bool refused;
  } cases[] = {
      {"POST", "/api/masters/fire", "http://evil.example", true},
      {"POST", "/api/mqtt", "null", true},
      {"POST", "/api/mqtt", "http://box:8477", false},
      {"POST", "/api/mqtt", nullptr, false},
      {"GET", "/api/state", "http://evil.example", false},
      {"POST", "/", "http://evil.example", false},
  };
  // Every request carries Host box:8477. A missing Origin is not refused, and a GET or a path
  // outside /api passes whatever its Origin is.
  for (const auto& c : cases) {
    Request req;
    req.Method = c.method;
    req.Path = c.path;
    req.Fields.emplace("Host", "box:8477");
    if (c.origin) req.Fields.emplace("Origin", c.origin);
    EXPECT_EQ(IsCrossSitePost(req), c.refused) << c.method << " " << c.path << " " << (c.origin ? c.origin : "-");
  }
}

}  // namespace
}  // namespace qzv::web
