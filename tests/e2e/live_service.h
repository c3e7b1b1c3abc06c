// The service as its users meet it: the real binary with its settings in a
// folder of its own, a real mosquitto broker, the controller simulator, and
// HTTP clients for the API and the event stream.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "common/json.h"
#include "support/mosquitto.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace qzv::testing {

// One answer of the service.
struct Reply {
  int status = 0;  // 0: no answer at all
  std::string body;
  httplib::Headers headers;

  std::string Header(const std::string& name) const;
  size_t HeaderCount(const std::string& name) const { return headers.count(name); }
  // The body as JSON; null when it is not JSON.
  Json Body() const;
};

class LiveService {
 public:
  // The simulated building: 2 switches, 4 relays, 1 dimmer, 2 inputs.
  static constexpr size_t kDevices = 9;
  static constexpr const char* kLogin = "demo";

  // Starts the broker, the simulator and the service, whose settings name
  // the broker, and waits until the service is connected and lists every
  // device. Throws when that does not happen. `env` is added to the
  // service's environment.
  explicit LiveService(std::map<std::string, std::string> env = {});
  ~LiveService();

  int port() const { return port_; }
  int brokerPort() const { return broker_.port(); }
  Process& service() { return *service_; }
  Process& simulator() { return *simulator_; }
  Mosquitto& broker() { return broker_; }
  const std::filesystem::path& settingsFile() const { return settingsFile_; }

  // Starts the service again after it ended, on the same settings.
  void StartService();
  // Waits until GET /api/state reports a connection and every device.
  bool WaitReady(std::chrono::milliseconds timeout);

  Reply Get(const std::string& path) const;
  Reply Post(const std::string& path, const std::string& body, const httplib::Headers& headers = {}) const;
  // Any method, for the router's own answers.
  Reply Send(const std::string& method, const std::string& path) const;
  // GET /metrics, every sample as "name{labels}" → value; empty without an answer.
  std::map<std::string, double> Metrics() const;

 private:
  httplib::Client client() const;

  TempDir dir_;
  std::map<std::string, std::string> env_;
  std::filesystem::path settingsFile_;
  Mosquitto broker_;
  int port_;
  std::unique_ptr<Process> simulator_;
  std::unique_ptr<Process> service_;
};

// An open GET /api/events, read on a thread of its own.
class EventStream {
 public:
  explicit EventStream(int port);
  // Ends the stream from the client's side.
  ~EventStream();

  // Waits for the answer's status line and headers; 0 when none came.
  int WaitOpen(std::chrono::milliseconds timeout);
  const httplib::Headers& headers() const { return headers_; }

  // Waits for a frame whose event matches `wanted` and returns its event
  // object ({"type", "data"}); nullopt when none came in time.
  std::optional<Json> WaitFrame(const std::function<bool(const Json&)>& wanted, std::chrono::milliseconds timeout);
  std::optional<Json> WaitFrame(const std::string& type, std::chrono::milliseconds timeout);
  // Everything received so far, as sent.
  std::string Raw() const;

 private:
  httplib::Client client_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  int status_ = 0;
  httplib::Headers headers_;
  std::string raw_;
  size_t parsed_ = 0;  // raw_ up to here is split into events_
  std::vector<Json> events_;
  bool closing_ = false;
  std::thread reader_;
};

}  // namespace qzv::testing
