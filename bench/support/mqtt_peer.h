// A plain Paho C++ client for the benchmarks: the controller's part
// (publishing states and descriptions), a subscriber that notes when
// messages arrive, and the echo client whose latency is the broker's floor.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <mqtt/async_client.h>

namespace qzv::bench {

class MqttPeer {
 public:
  // Runs on Paho's receiving thread; it must not wait on a token.
  using OnMessage = std::function<void(const mqtt::const_message_ptr&)>;

  // Connects to 127.0.0.1:port with MQTT 5.0, a clean start, a unique client
  // identifier and TCP_NODELAY; throws when it cannot.
  explicit MqttPeer(int port);
  ~MqttPeer();
  MqttPeer(const MqttPeer&) = delete;
  MqttPeer& operator=(const MqttPeer&) = delete;

  // Subscribes `filter` at `qos`, each message going to `handler`; returns
  // once the broker has granted it.
  void Subscribe(const std::string& filter, int qos, OnMessage handler);
  // Hands a message to Paho and returns without waiting for the broker.
  mqtt::delivery_token_ptr Publish(const std::string& topic, const std::string& payload, int qos, bool retain);

 private:
  mqtt::async_client client_;
  OnMessage handler_;
};

}  // namespace qzv::bench
