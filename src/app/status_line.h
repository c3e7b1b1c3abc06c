// The connection in one short Russian line for the service manager, in the
// page's words: "Подключено к брокеру 127.0.0.1:1883, устройств 13".
#pragma once

#include <cstddef>
#include <string>

#include "mqttc/status.h"

namespace qzv::app {

// "Подключено к брокеру <broker>, устройств <devices>" while connected;
// "Подключение к брокеру <broker>… (<error>)", "Ошибка подключения к брокеру
// <broker>: <error>" and "Не подключено к брокеру <broker>: <error>"
// otherwise, each part about the broker or error left out when empty.
std::string StatusLine(const mqttc::Status& status, size_t devices);

}  // namespace qzv::app
