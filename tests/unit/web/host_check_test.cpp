/*
 * Tests the Host-header allowlist. IsKnownHost accepts literal IP addresses, localhost, the
 * machine's own name with or without .local, and names from a configured list. Matching ignores
 * case, a trailing dot and any port. HostName normalises a header for error text, and
 * IsValidHostName decides which names may enter the list.
 */
#include "web/host_check.h"

#include <gtest/gtest.h>

namespace qzv::web {
namespace {

TEST(HostCheck, ServesTheBoxsOwnNamesOnly) {
  const std::vector<std::string> listed = {"panel.example", "lights"};
  struct Case {
    const char* host;
    bool known;
  } cases[] = {
      {"127.0.0.1", true},
      {"192.168.1.20:8477", true},
      {"[::1]:8477", true},
      {"[fe80::1]", true},
      {"localhost", true},
      {"LOCALHOST:8477", true},
      {"box", true},
      {"Box.Local.", true},
      {"box.local:80", true},
      {"panel.example", true},
      {"PANEL.example.:443", true},
      {"lights", true},
      {"evil.example", false},
      {"evil.example:8477", false},
      {"box.evil.example", false},
      {"panel.example.evil", false},
      {"localhost.evil.example", false},
      {"127.0.0.1.evil.example", false},
      {"1.2.3", false},             // not a dotted quad: a name a resolver may point anywhere
      {"[evil.example]", false},
      {"[::1", false},
      {":8477", false},
  };
  // The machine's name is box here. 1.2.3 is refused because only a full dotted quad counts as an
  // address. Unbalanced brackets, a bracketed name and a port with no host are refused too.
  for (const auto& c : cases) EXPECT_EQ(IsKnownHost(c.host, "box", listed), c.known) << c.host;
  // With an empty machine name, "box" no longer matches, although the list is unchanged.
  EXPECT_FALSE(IsKnownHost("box", "", listed)) << "a machine without a name knows no such name";
}

TEST(HostCheck, NamesTheHostAsTheErrorTextShowsIt) {
  // Lower-cases the host, drops the port and any trailing dot, strips IPv6 brackets and trims
  // surrounding spaces.
  EXPECT_EQ(HostName("Evil.Example.:8477"), "evil.example");
  EXPECT_EQ(HostName("[FE80::1]:80"), "fe80::1");
  EXPECT_EQ(HostName(" lights "), "lights");
}

TEST(HostCheck, AcceptsOnlyDnsNamesForTheList) {
  for (const char* good : {"panel.example", "a", "my-box_1.local", "10.0.0.1"}) {
    EXPECT_TRUE(IsValidHostName(good)) << good;
  }
  // A 64-character label is one over DNS's 63-character label limit, and 254 characters is over
  // the limit for a whole name.
  std::string longLabel(64, 'a');
  for (std::string bad : {std::string(""), std::string("a..b"), std::string(".a"), std::string("a b"),
                          std::string("evil/x"), std::string("a:b"), longLabel, std::string(254, 'a')}) {
    EXPECT_FALSE(IsValidHostName(bad)) << bad;
  }
}

}  // namespace
}  // namespace qzv::web
