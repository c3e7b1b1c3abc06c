#include "mqttc/paho_conn.h"

#include <utility>

namespace qzv::mqttc {

pahoConn::pahoConn(Facade& facade, Options options, std::vector<std::string> topics, Timings timings,
                   std::unique_ptr<Link> link)
    : facade_(facade),
      options_(std::move(options)),
      topics_(std::move(topics)),
      timings_(timings),
      link_(std::move(link)) {}

void pahoConn::start() {
  link_->start([this] { attempts(); });
}

// A first connection the broker ended at once still answered: its reason,
// not "no answer", is what the status shows.
bool pahoConn::awaitFirstConnection() { return link_->waitFirstUp(Clock::now() + timings_.firstConnection); }

void pahoConn::probeDelivery(std::function<void()> answered) { link_->deliveries().probe(std::move(answered)); }

size_t pahoConn::deliveryBacklog() const { return link_->deliveries().size(); }

void pahoConn::logConnected(std::string_view version) {
  facade_.logf(LogLevel::Ok, "Подключено к брокеру {} (MQTT {})", link_->url(), version);
}

std::string pahoConn::lossText(const Loss& loss) { return loss.text.empty() ? "соединение разорвано" : loss.text; }

}  // namespace qzv::mqttc
