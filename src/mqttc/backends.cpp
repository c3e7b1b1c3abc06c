#include "mqttc/backends.h"

#include "mqttc/mosq_link.h"
#include "mqttc/naming.h"
#include "mqttc/paho_link.h"
#include "mqttc/v311_conn.h"
#include "mqttc/v5_conn.h"

namespace qzv::mqttc {
namespace {

using LinkOpener = Result<std::unique_ptr<Link>> (*)(Facade&, const Options&, const std::string&);

ConnFactory factoryOver(LinkOpener openLink, Timings timings) {
  return [openLink, timings](Facade& facade, const Options& options, const std::string& clientID,
                             const std::vector<std::string>& topics) -> Result<std::shared_ptr<conn>> {
    if (auto usable = checkAddress(options); !usable) return std::unexpected(usable.error());
    auto link = openLink(facade, options, clientID);
    if (!link) return std::unexpected(link.error());
    std::shared_ptr<linkConn> backend;
    if (options.Protocol == Protocol::V311) {
      backend = std::make_shared<v311conn>(facade, options, topics, timings, std::move(*link));
    } else {
      backend = std::make_shared<v5conn>(facade, options, topics, timings, std::move(*link));
    }
    backend->start();
    return backend;
  };
}

}  // namespace

ConnFactory PahoConnFactory(Timings timings) { return factoryOver(&PahoLink::Open, timings); }

ConnFactory MosqConnFactory(Timings timings) { return factoryOver(&MosqLink::Open, timings); }

}  // namespace qzv::mqttc
