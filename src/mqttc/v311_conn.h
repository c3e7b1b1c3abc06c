// The MQTT 3.1.1 back-end.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mqttc/paho_conn.h"

namespace qzv::mqttc {

// Clean sessions throughout: the filters are subscribed anew, one SUBSCRIBE
// each, on every connection. The first connection is tried every `retry`;
// after a loss the attempts back off from backoffMin, doubling to backoffMax.
// Counts as connected until closed, also while it is re-establishing.
class v311conn final : public pahoConn {
 public:
  using pahoConn::pahoConn;
  ~v311conn() override;

  void close() override;
  bool connected() override;
  // While a lost connection is being re-established, waits within the
  // publish's own time for it to return; when that time runs out first the
  // message is dropped, never sent later.
  PendingPublish publish(const std::string& topic, const std::string& payload, bool retain) override;

 private:
  void attempts() override;
  bool attempt();
  bool reattempt();
  void connectionUp();
  void reportLoss(const Loss& loss);
};

}  // namespace qzv::mqttc
