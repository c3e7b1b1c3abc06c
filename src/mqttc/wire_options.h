// The CONNECT settings both back-ends share.
#pragma once

#include <mqtt/connect_options.h>

#include "mqttc/options.h"

namespace qzv::mqttc {

// Protocol `mqttVersion`, the keep-alive (clamped to the protocol's 16-bit
// field), a 10 s connect time-out, the credentials, the last will, and with
// TLS the broker's certificate checked against the system's trusted roots and
// the host name.
// Paho's own reconnecting stays off: the back-ends drive every attempt.
mqtt::connect_options ConnectOptions(const Options& options, int mqttVersion);

}  // namespace qzv::mqttc
