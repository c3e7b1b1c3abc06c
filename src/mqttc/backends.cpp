/*
 * Builds the connection factory that picks the Paho back-end by protocol: V311 gets v311conn and
 * every other protocol gets v5conn. The shared open helper checks the broker address, opens a
 * Link, hands it to the new back-end and starts it before returning it.
 */
#include "mqttc/backends.h"

#include "mqttc/link.h"
#include "mqttc/naming.h"
#include "mqttc/v311_conn.h"
#include "mqttc/v5_conn.h"

namespace qzv::mqttc {
namespace {

template <typename Backend>
Result<std::shared_ptr<conn>> open(Facade& facade, const Options& options, const std::string& clientID,
                                   const std::vector<std::string>& topics, Timings timings, int mqttVersion) {
  // The address is checked before a Link is opened, so an unusable address fails without any
  // connection attempt.
  if (auto usable = checkAddress(options); !usable) return std::unexpected(usable.error());
  auto link = Link::Open(facade, brokerURL(options), clientID, mqttVersion);
  if (!link) return std::unexpected(link.error());
  auto backend = std::make_shared<Backend>(facade, options, topics, timings, std::move(*link));
  // The back-end is already started when returned, so the caller can wait for its first connection
  // right away.
  backend->start();
  return backend;
}

}  // namespace

ConnFactory PahoConnFactory(Timings timings) {
  return [timings](Facade& facade, const Options& options, const std::string& clientID,
                   const std::vector<std::string>& topics) -> Result<std::shared_ptr<conn>> {
    if (options.Protocol == Protocol::V311) {
      return open<v311conn>(facade, options, clientID, topics, timings, MQTTVERSION_3_1_1);
    }
    return open<v5conn>(facade, options, clientID, topics, timings, MQTTVERSION_5);
  };
}

}  // namespace qzv::mqttc
