// The back-ends that speak to a real broker, through Paho or libmosquitto.
#pragma once

#include "mqttc/conn.h"
#include "mqttc/timings.h"

namespace qzv::mqttc {

// Builds the back-end of the options' protocol with `timings`, over Paho.
ConnFactory PahoConnFactory(Timings timings = {});

// The same over libmosquitto.
ConnFactory MosqConnFactory(Timings timings = {});

}  // namespace qzv::mqttc
