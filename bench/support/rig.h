// What every end-to-end benchmark runs against: a mosquitto broker, the real
// service binary connected to it, and a client playing the controller.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "building.h"
#include "common/json.h"
#include "support/mosquitto.h"
#include "support/mqtt_peer.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace qzv::bench {

// The service's root of topics in every benchmark.
inline constexpr const char* kLogin = "bench";

// <login>/v1/server/devices/<id>/<property>: a device's state as the controller reports it.
std::string StateTopic(const std::string& login, const std::string& id, const std::string& property);

class Rig {
 public:
  // Starts the broker (acknowledging without delay: set_tcp_nodelay), then
  // the service `binary` with these masters (a JSON array in the settings
  // file's form) and a web address of its own, then connects the
  // controller's client. `env` is added to the service's environment.
  explicit Rig(const Json& masters = Json::array(),
               const std::string& binary = testing::BuiltBinary("qzv-masterswitch"),
               const std::map<std::string, std::string>& env = {});

  int webPort() const { return webPort_; }
  pid_t servicePid() const { return service_->pid(); }
  pid_t brokerPid() const { return broker_.pid(); }
  int brokerPort() const { return broker_.port(); }
  MqttPeer& controller() { return *controller_; }
  // Everything the broker logged so far.
  std::string BrokerLog() const { return broker_.Log(); }

  // Waits until the service is connected and its guard against edges right
  // after a connection has passed; throws after 15 s.
  void WaitConnected();

  // Publishes a generated building as the controller's retained description,
  // waits for the broker's acknowledgement and returns the bytes.
  std::string PublishBuilding(const sim::BuildingSize& size);

  // Waits until GET /api/devices lists `count` devices; throws after `timeout`.
  void WaitDevices(size_t count, std::chrono::seconds timeout = std::chrono::seconds(60));

  // GET `path` on the service, parsed; throws unless it answers 200.
  Json Get(const std::string& path) const;
  // The same unparsed, for timing the service alone.
  std::string GetText(const std::string& path) const;

 private:
  testing::Mosquitto broker_;
  testing::TempDir dir_;
  int webPort_;
  std::unique_ptr<testing::Process> service_;
  std::unique_ptr<MqttPeer> controller_;
};

}  // namespace qzv::bench
