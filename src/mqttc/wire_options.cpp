#include "mqttc/wire_options.h"

#include <algorithm>

#include <mqtt/ssl_options.h>
#include <mqtt/will_options.h>

namespace qzv::mqttc {

mqtt::connect_options ConnectOptions(const Options& options, int mqttVersion) {
  mqtt::connect_options wire;
  wire.set_mqtt_version(mqttVersion);
  wire.set_automatic_reconnect(false);
  wire.set_keep_alive_interval(std::clamp(options.KeepAlive, 0, 65535));
  wire.set_connect_timeout(10);
  if (!options.Login.empty()) wire.set_user_name(options.Login);
  // 3.1.1 allows no password without a user name (brokers refuse the
  // connection); 5.0 does.
  if (!options.Password.empty() && (mqttVersion >= MQTTVERSION_5 || !options.Login.empty())) {
    wire.set_password(options.Password);
  }
  if (!options.Will.Topic.empty()) {
    wire.set_will(mqtt::will_options(options.Will.Topic, options.Will.Payload, 1, options.Will.Retained));
  }
  if (options.TLS) {
    mqtt::ssl_options tls;  // no trust store given: OpenSSL's default, the system's roots
    tls.set_enable_server_cert_auth(true);
    tls.set_verify(true);  // the host-name check, which Paho leaves off by default
    wire.set_ssl(tls);
  }
  return wire;
}

}  // namespace qzv::mqttc
