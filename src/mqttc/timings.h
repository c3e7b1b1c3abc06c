// The waits and pauses of the connection. The defaults are the service's;
// tests shorten the ones whose length is not what they examine.
#pragma once

#include <chrono>

namespace qzv::mqttc {

struct Timings {
  // How long Reconnect waits for the first connection before it returns and
  // leaves the back-end trying.
  std::chrono::milliseconds firstConnection{10'000};
  // Pause after a failed attempt: always with 5.0, before the first
  // connection with 3.1.1.
  std::chrono::milliseconds retry{5'000};
  // 3.1.1 after a lost connection: the first pause, doubled after each
  // further failure up to backoffMax.
  std::chrono::milliseconds backoffMin{1'000};
  std::chrono::milliseconds backoffMax{30'000};
  // Longest wait for one publish, from the call until the broker's
  // acknowledgement.
  std::chrono::milliseconds publish{5'000};
};

}  // namespace qzv::mqttc
