// The back-ends that speak to a real broker through Paho.
#pragma once

#include "mqttc/conn.h"
#include "mqttc/timings.h"

namespace qzv::mqttc {

// Builds the 3.1.1 back-end for Version "3.1.1" and the 5.0 back-end for any
// other, both with `timings`.
ConnFactory PahoConnFactory(Timings timings = {});

}  // namespace qzv::mqttc
