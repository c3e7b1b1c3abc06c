#include "app/status_line.h"

#include <fmt/format.h>

namespace qzv::app {

std::string StatusLine(const mqttc::Status& status, size_t devices) {
  std::string broker = status.Broker.empty() ? "" : " к брокеру " + status.Broker;
  const std::string& error = status.Error;
  if (status.State == "connected") return fmt::format("Подключено{}, устройств {}", broker, devices);
  if (status.State == "connecting") return "Подключение" + broker + "…" + (error.empty() ? "" : " (" + error + ")");
  std::string cause = error.empty() ? "" : ": " + error;
  if (status.State == "error") return "Ошибка подключения" + broker + cause;
  return "Не подключено" + broker + cause;
}

}  // namespace qzv::app
