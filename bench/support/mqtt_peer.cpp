#include "support/mqtt_peer.h"

#include <atomic>

#include "mqttc/no_delay.h"

namespace qzv::bench {
namespace {

constexpr auto kWait = std::chrono::seconds(10);
// Paho refuses a publish when this many wait for its sending thread; a
// benchmark hands it tens of thousands at once.
constexpr int kMaxQueued = 100'000;

std::string uniqueClientID() {
  static std::atomic<int> next = 0;
  return "bench-" + std::to_string(getpid()) + "-" + std::to_string(++next);
}

}  // namespace

MqttPeer::MqttPeer(int port)
    : client_("tcp://127.0.0.1:" + std::to_string(port), uniqueClientID(),
              mqtt::create_options(MQTTVERSION_5, kMaxQueued)) {
  client_.set_message_callback([this](mqtt::const_message_ptr message) {
    if (handler_) handler_(message);
  });
  auto options = mqtt::connect_options_builder().mqtt_version(MQTTVERSION_5).clean_start(true).finalize();
  // Far above what a benchmark keeps in flight, so Paho never holds one back.
  options.set_max_inflight(65535);
  if (!client_.connect(options)->wait_for(kWait)) throw std::runtime_error("bench client: no connection");
  // As the service does with its own connection; the echo client's floor
  // would otherwise hold the 40 ms the service no longer pays.
  mqttc::SetNoDelayTowards(port);
}

MqttPeer::~MqttPeer() {
  try {
    client_.disconnect()->wait_for(kWait);
  } catch (const mqtt::exception&) {
    // Gone already; destroying the client ends the rest.
  }
}

void MqttPeer::Subscribe(const std::string& filter, int qos, OnMessage handler) {
  handler_ = std::move(handler);
  if (!client_.subscribe(filter, qos)->wait_for(kWait)) throw std::runtime_error("bench client: no subscription");
}

mqtt::delivery_token_ptr MqttPeer::Publish(const std::string& topic, const std::string& payload, int qos, bool retain) {
  return client_.publish(topic, payload.data(), payload.size(), qos, retain);
}

}  // namespace qzv::bench
