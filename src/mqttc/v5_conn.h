// The MQTT 5.0 back-end.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mqttc/paho_conn.h"

namespace qzv::mqttc {

// Connects at once, then every `retry` after a failed attempt without limit,
// and again at once after every loss. The first connection starts a clean
// session, later ones resume it (the broker keeps it 60 s), so nothing sent
// to us meanwhile is lost. One SUBSCRIBE carries all filters.
class v5conn final : public pahoConn {
 public:
  using pahoConn::pahoConn;
  ~v5conn() override;

  void close() override;
  // Waits up to 50 ms for a connection to be up.
  bool connected() override;
  // Fails at once when no connection is up; nothing is queued.
  PendingPublish publish(const std::string& topic, const std::string& payload, bool retain) override;

 private:
  void attempts() override;
  void connectionUp();
  void reportLoss(const Loss& loss);
};

}  // namespace qzv::mqttc
