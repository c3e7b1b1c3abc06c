// The broker address and the client identifier of a connection.
#pragma once

#include <string>

#include "common/error.h"
#include "mqttc/options.h"

namespace qzv::mqttc {

// "ssl://host:port" with TLS, "tcp://host:port" without; the host exactly as
// stored (an IPv6 address needs the brackets written by the user).
std::string brokerURL(const Options& options);

// Fails with "некорректный адрес брокера: …" when the host and port cannot
// form a broker URL: blanks or control characters, "/?#@[]" in the host, a
// colon outside brackets, a port outside 1–65535.
Result<void> checkAddress(const Options& options);

// The client identifier without surrounding white space, or, when that is
// empty, "qzv-masterswitch-" followed by randomSuffix().
std::string clientID(const Options& options);

// The wall clock's nanoseconds since the Unix epoch modulo 1000000, in decimal
// (0 to 999999). Varies with the clock; not drawn from a random source.
std::string randomSuffix();

}  // namespace qzv::mqttc
