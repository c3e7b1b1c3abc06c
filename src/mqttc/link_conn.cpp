#include "mqttc/link_conn.h"

#include <utility>

namespace qzv::mqttc {

linkConn::linkConn(Facade& facade, Options options, std::vector<std::string> topics, Timings timings,
                   std::unique_ptr<Link> link)
    : facade_(facade),
      options_(std::move(options)),
      topics_(std::move(topics)),
      timings_(timings),
      link_(std::move(link)) {}

void linkConn::start() {
  link_->start([this] { attempts(); });
}

// A first connection the broker ended at once still answered: its reason,
// not "no answer", is what the status shows.
bool linkConn::awaitFirstConnection() { return link_->waitFirstUp(Clock::now() + timings_.firstConnection); }

void linkConn::probeDelivery(std::function<void()> answered) { link_->probeDelivery(std::move(answered)); }

size_t linkConn::deliveryBacklog() const { return link_->deliveryBacklog(); }

void linkConn::logConnected(std::string_view version) {
  facade_.logf(LogLevel::Ok, "Подключено к брокеру {} (MQTT {})", link_->url(), version);
}

std::string linkConn::lossText(const Loss& loss) { return loss.text.empty() ? "соединение разорвано" : loss.text; }

}  // namespace qzv::mqttc
