/*
 * Checks the single status line StatusLine builds from an mqttc::Status and a device count, for
 * each connection state with and without an error text and broker address. Each row sets State,
 * Error and Broker on a fresh Status and always passes 13 devices, which only the Connected line
 * mentions.
 */
#include "app/status_line.h"

#include <gtest/gtest.h>

namespace qzv::app {
namespace {

TEST(StatusLine, SaysWhereTheConnectionStandsInThePagesWords) {
  // One row per case; an empty error or broker means the field is left blank, and want is the
  // exact expected line.
  struct Case {
    mqttc::State state;
    std::string error, broker;
    std::string want;
  } cases[] = {
      {mqttc::State::Connected, "", "127.0.0.1:1883", "Подключено к брокеру 127.0.0.1:1883, устройств 13"},
      {mqttc::State::Connecting, "", "10.0.0.5:8883", "Подключение к брокеру 10.0.0.5:8883…"},
      {mqttc::State::Connecting, "connection refused", "10.0.0.5:1883",
       "Подключение к брокеру 10.0.0.5:1883… (connection refused)"},
      {mqttc::State::Error, "bad user name or password", "10.0.0.5:1883",
       "Ошибка подключения к брокеру 10.0.0.5:1883: bad user name or password"},
      {mqttc::State::Disconnected, "", "", "Не подключено"},
      {mqttc::State::Disconnected, "не задан адрес брокера", "", "Не подключено: не задан адрес брокера"},
  };
  // Across the rows, the error goes in parentheses after the ellipsis while connecting, and after
  // a colon in the Error and Disconnected lines; a Disconnected line names no broker.
  for (const auto& c : cases) {
    mqttc::Status status;
    status.State = c.state;
    status.Error = c.error;
    status.Broker = c.broker;
    EXPECT_EQ(StatusLine(status, 13), c.want);
  }
}

}  // namespace
}  // namespace qzv::app
