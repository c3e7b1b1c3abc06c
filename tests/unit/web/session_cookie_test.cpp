/*
 * Tests SessionSigner and CookieValue. A SessionSigner cookie is a number, a dot, and a signature
 * under a key. It holds until kSessionLifetime after it was issued, and only under the same key.
 * CookieValue finds a single cookie by its exact name in a Cookie header.
 */
#include "web/session_cookie.h"

#include <gtest/gtest.h>

namespace qzv::web {
namespace {

using namespace std::chrono_literals;

// Fills every byte of the key with one value, so different fill values give different keys.
config::Key keyOf(unsigned char fill) {
  config::Key key;
  key.fill(fill);
  return key;
}

TEST(SessionCookie, HoldsForThirtyDaysUnderItsOwnKeyOnly) {
  SessionSigner signer(keyOf(1));
  auto now = SessionSigner::Clock::now();
  std::string cookie = signer.Issue(now);
  EXPECT_TRUE(signer.Valid(cookie, now));
  // One second before the lifetime ends the cookie holds; one second after, it does not.
  EXPECT_TRUE(signer.Valid(cookie, now + kSessionLifetime - 1s));
  EXPECT_FALSE(signer.Valid(cookie, now + kSessionLifetime + 1s));
  EXPECT_FALSE(SessionSigner(keyOf(2)).Valid(cookie, now)) << "a new password's key";
}

TEST(SessionCookie, RefusesEveryAlteredValue) {
  SessionSigner signer(keyOf(1));
  auto now = SessionSigner::Clock::now();
  std::string cookie = signer.Issue(now);
  auto dot = cookie.find('.');
  // Adds 86400, one day, to the number before the dot and keeps the signature. Only a signature
  // that covers that number will refuse it.
  std::string laterExpiry = std::to_string(std::stoll(cookie.substr(0, dot)) + 86400) + cookie.substr(dot);
  std::string flippedMac = cookie;
  // Changes the last character to a different one, so the signature no longer matches.
  flippedMac.back() = flippedMac.back() == '0' ? '1' : '0';
  // The forged values are: a shortened or lengthened signature, the signature alone, the number
  // alone, an empty string, a lone dot, a letter in front, and a negative number with the real
  // signature.
  for (const std::string& forged : {laterExpiry, flippedMac, cookie.substr(0, cookie.size() - 1), cookie + "0",
                                    cookie.substr(dot), cookie.substr(0, dot), std::string(""), std::string("."),
                                    "x" + cookie, "-1" + cookie.substr(dot)}) {
    EXPECT_FALSE(signer.Valid(forged, now)) << forged;
  }
}

TEST(SessionCookie, FindsItsCookieAmongOthers) {
  // The name must match exactly: xqzv_session and qzv_session2 do not count, and a cookie that is
  // not there gives an empty string.
  EXPECT_EQ(CookieValue("a=1; qzv_session=v.1; b=2", kSessionCookie), "v.1");
  EXPECT_EQ(CookieValue("qzv_session=v.1", kSessionCookie), "v.1");
  EXPECT_EQ(CookieValue("xqzv_session=v.1;qzv_session2=x", kSessionCookie), "");
  EXPECT_EQ(CookieValue("", kSessionCookie), "");
}

}  // namespace
}  // namespace qzv::web
