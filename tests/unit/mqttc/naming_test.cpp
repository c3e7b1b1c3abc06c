/*
 * Tests the naming helpers. brokerURL joins the scheme, the host as written and the port.
 * checkAddress refuses hosts that cannot form a URL and ports outside 1 to 65535. clientID trims
 * the configured id or falls back to a generated one built with randomSuffix.
 */
#include "mqttc/naming.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qzv::mqttc {
namespace {

Options at(std::string host, int port, bool tls = false) {
  Options options;
  options.Host = std::move(host);
  options.Port = port;
  options.TLS = tls;
  return options;
}

TEST(NamingTest, BrokerUrlUsesTheSchemeAndTheHostAsWritten) {
  EXPECT_EQ(brokerURL(at("broker.local", 1883)), "tcp://broker.local:1883");
  EXPECT_EQ(brokerURL(at("h", 1883, true)), "ssl://h:1883");
  EXPECT_EQ(brokerURL(at("[fd00::1]", 8883, true)), "ssl://[fd00::1]:8883");
  EXPECT_EQ(brokerURL(at("fd00::1", 1883)), "tcp://fd00::1:1883");  // brackets are the user's to write
}

TEST(NamingTest, CheckAddressRefusesWhatCannotFormAUrl) {
  // A non-Latin name and a bracketed IPv6 address pass, and the port bounds 1 and 65535 are
  // inclusive.
  for (const Options& ok : {at("broker.local", 1883), at("10.0.0.5", 1), at("[fd00::1]", 65535), at("сервер", 1883)}) {
    EXPECT_TRUE(checkAddress(ok)) << ok.Host;
  }
  struct Case {
    Options options;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {at("a b", 1883), "некорректный адрес брокера: недопустимое имя узла «a b»"},
           {at(" h", 1883), "некорректный адрес брокера: недопустимое имя узла « h»"},
           {at("h/x", 1883), "некорректный адрес брокера: недопустимое имя узла «h/x»"},
           {at("user@h", 1883), "некорректный адрес брокера: недопустимое имя узла «user@h»"},
           {at("fd00::1", 1883), "некорректный адрес брокера: недопустимое имя узла «fd00::1»"},
           {at("[]", 1883), "некорректный адрес брокера: недопустимое имя узла «[]»"},
           {at("h", 0), "некорректный адрес брокера: порт 0 вне диапазона 1–65535"},
           {at("h", 65536), "некорректный адрес брокера: порт 65536 вне диапазона 1–65535"},
       }) {
    // Each error quotes the host in guillemets, or names the port together with the allowed range.
    Result<void> checked = checkAddress(c.options);
    ASSERT_FALSE(checked) << c.options.Host;
    EXPECT_EQ(checked.error().text, c.error);
  }
}

TEST(NamingTest, ClientIdIsTrimmedOrGenerated) {
  Options options;
  // Trimming removes tabs and a no-break space as well as plain spaces.
  options.ClientID = " \t panel-7\u00a0";
  EXPECT_EQ(clientID(options), "panel-7");
  options.ClientID = "  ";
  // An id of only spaces counts as empty, so a generated id with a decimal suffix is used.
  EXPECT_THAT(clientID(options), ::testing::MatchesRegex("qzv-masterswitch-(0|[1-9][0-9]{0,5})"));
}

TEST(NamingTest, RandomSuffixIsADecimalBelowAMillion) {
  for (int i = 0; i < 100; ++i) {
    std::string suffix = randomSuffix();
    // The pattern allows 0, or up to six digits with no leading zero: anything from 0 to 999999.
    EXPECT_THAT(suffix, ::testing::MatchesRegex("0|[1-9][0-9]{0,5}"));
  }
}

}  // namespace
}  // namespace qzv::mqttc
