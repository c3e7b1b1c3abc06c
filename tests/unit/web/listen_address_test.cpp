/*
 * Tests webURL, which turns a listen address into an address a browser can open, and
 * splitHostPort, which splits host from port and refuses malformed bracket forms.
 */
#include "web/listen_address.h"

#include <gtest/gtest.h>

namespace qzv::web {
namespace {

TEST(WebURL, TurnsListenAddressesIntoBrowserAddresses) {
  struct Case {
    const char* addr;
    const char* url;
  } cases[] = {
      {":8477", "http://localhost:8477"},          {"0.0.0.0:80", "http://localhost:80"},
      {"[::]:8477", "http://localhost:8477"},      {"192.168.1.5:8477", "http://192.168.1.5:8477"},
      {"[fe80::1]:9000", "http://[fe80::1]:9000"}, {"localhost", "http://localhost"},
      {"fe80::1", "http://fe80::1"},               {" :9000", "http:// :9000"},
  };
  // An empty or wildcard host becomes localhost. A bare IPv6 address with no port passes through
  // unbracketed. A leading space is kept, not trimmed.
  for (const auto& c : cases) EXPECT_EQ(webURL(c.addr), c.url) << c.addr;
  // The second argument selects https instead of http.
  EXPECT_EQ(webURL("[::]:8443", true), "https://localhost:8443");
  EXPECT_EQ(webURL("[fe80::1]:8443", true), "https://[fe80::1]:8443");
}

TEST(SplitHostPort, RefusesMalformedAddresses) {
  for (const char* bad : {"host", "[::1", "::1:80", "a]:80", "[x]y:80"}) {
    // "host" has no port. "::1:80" is an IPv6 address without brackets. The others have unbalanced
    // brackets or text between ']' and the colon.
    EXPECT_FALSE(splitHostPort(bad)) << bad;
  }
  auto v6 = splitHostPort("[::1]:80");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->port, "80");
}

}  // namespace
}  // namespace qzv::web
