// Paho opens its broker connection without TCP_NODELAY and has no setting
// for it. Without it, a command published right after the client has
// acknowledged a QoS 1 message (a trigger's state) is held back by the kernel
// until the broker's delayed ACK of that acknowledgement comes, some 40 ms.
#pragma once

#include <vector>

namespace qzv::mqttc {

// This process's connected TCP sockets whose peer port is `port`.
std::vector<int> SocketsTowards(int port);

// Sets TCP_NODELAY on every connected TCP socket of this process whose peer
// port is `port`. Another socket that happens to match loses nothing by it.
void SetNoDelayTowards(int port);

}  // namespace qzv::mqttc
