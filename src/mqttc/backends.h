// The back-ends that speak to a real broker through Paho.
#pragma once

#include "mqttc/conn.h"
#include "mqttc/timings.h"

namespace qzv::mqttc {

// Builds the back-end of the options' protocol with `timings`.
ConnFactory PahoConnFactory(Timings timings = {});

}  // namespace qzv::mqttc
