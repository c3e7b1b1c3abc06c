// What the 3.1.1 and 5.0 back-ends share.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mqttc/conn.h"
#include "mqttc/link.h"
#include "mqttc/options.h"
#include "mqttc/timings.h"

namespace qzv::mqttc {

// A back-end over one Link. A subclass supplies the attempt loop, which runs
// on the link's thread from start() until the back-end is closed; its
// destructor must close the link, since the loop uses the subclass.
class pahoConn : public conn {
 public:
  pahoConn(Facade& facade, Options options, std::vector<std::string> topics, Timings timings,
           std::unique_ptr<Link> link);

  // Starts the attempt loop; called once the object is complete.
  void start();
  bool awaitFirstConnection() override;
  void probeDelivery(std::function<void()> answered) override;
  size_t deliveryBacklog() const override;

 protected:
  virtual void attempts() = 0;
  // Logs "Подключено к брокеру <url> (MQTT <version>)".
  void logConnected(std::string_view version);
  // The loss's cause, or a generic text when the client named none.
  static std::string lossText(const Loss& loss);

  Facade& facade_;
  const Options options_;
  const std::vector<std::string> topics_;
  const Timings timings_;
  const std::unique_ptr<Link> link_;
};

}  // namespace qzv::mqttc
