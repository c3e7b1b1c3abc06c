/*
 * Builds the service manager's one-line connection summary from the client status, adding the
 * broker and error parts only when they are non-empty.
 */
#include "app/status_line.h"

#include <fmt/format.h>

namespace qzv::app {

std::string StatusLine(const mqttc::Status& status, size_t devices) {
  std::string broker = status.Broker.empty() ? "" : " к брокеру " + status.Broker;
  const std::string& error = status.Error;
  std::string cause = error.empty() ? "" : ": " + error;
  switch (status.State) {
    case mqttc::State::Connected:
      return fmt::format("Подключено{}, устройств {}", broker, devices);
    case mqttc::State::Connecting:
      // While connecting, the error goes in parentheses after the ellipsis rather than after a
      // colon, since the attempt is still going on.
      return "Подключение" + broker + "…" + (error.empty() ? "" : " (" + error + ")");
    case mqttc::State::Error:
      return "Ошибка подключения" + broker + cause;
    case mqttc::State::Disconnected:
      break;
  }
  return "Не подключено" + broker + cause;
}

}  // namespace qzv::app
