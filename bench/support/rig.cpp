/*
 * Builds the benchmark environment in order: a broker, a temporary settings file pointing the
 * service at that broker and at a free web port, the service process with HOME set to the
 * temporary directory, and last the controller's client. The wait helpers poll the service's HTTP
 * API until it reports a connection or the expected device count, throwing at their deadlines. Get
 * and GetText open a fresh HTTP client for each request.
 */
#include "support/rig.h"

#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "app/topics.h"
#include "support/net.h"

namespace qzv::bench {

using namespace std::chrono_literals;

std::string StateTopic(const std::string& login, const std::string& id, const std::string& property) {
  return login + "/v1/server/devices/" + id + "/" + property;
}

Rig::Rig(const Json& masters, const std::string& binary, const std::map<std::string, std::string>& env)
    : broker_(testing::Mosquitto::Options{.tls = false, .users = {}, .extraConfig = {"set_tcp_nodelay true"}}),
      webPort_(testing::FreePort()) {
  Json settings{
      {"webAddr", "127.0.0.1:" + std::to_string(webPort_)},
      {"mqtt",
       {{"host", "127.0.0.1"},
        {"port", broker_.port()},
        {"login", kLogin},
        {"clientId", ""},
        {"tls", false},
        {"keepAlive", 30},
        {"version", "5.0"}}},
      {"masters", masters},
  };
  testing::WriteFile(dir_ / "config.json", DumpJson(settings, 2));
  std::map<std::string, std::string> serviceEnv = env;
  // Whatever the service places under HOME lands in the temporary directory.
  serviceEnv["HOME"] = dir_.path().string();
  service_ = std::make_unique<testing::Process>(
      std::vector<std::string>{binary, "-config", (dir_ / "config.json").string()},
      testing::Process::Options{.env = std::move(serviceEnv), .unsetEnv = {}});
  // A service that exits or never listens within 10 s ends the rig, with its standard error in the
  // message.
  if (!testing::WaitForPort(webPort_, 10s))
    throw std::runtime_error("the service does not serve: " + service_->Stderr());
  controller_ = std::make_unique<MqttPeer>(broker_.port());
}

void Rig::WaitConnected() {
  auto deadline = std::chrono::steady_clock::now() + 15s;
  while (Get("/api/state")["status"]["state"] != "connected") {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the service does not connect");
    std::this_thread::sleep_for(50ms);
  }
  // The service takes no state change for an edge in its first 2 s.
  std::this_thread::sleep_for(2500ms);
}

std::string Rig::PublishBuilding(const sim::BuildingSize& size) {
  std::string description = sim::GenerateBuilding(size).description;
  controller_->Publish(app::configTopic(kLogin), description, 1, true)->wait();
  return description;
}

void Rig::WaitDevices(size_t count, std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Compares the size of the /api/devices answer, so it returns only at exactly `count` devices,
  // not at more.
  while (Get("/api/devices").size() != count) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the service lists no building");
    std::this_thread::sleep_for(100ms);
  }
}

Json Rig::Get(const std::string& path) const { return Json::parse(GetText(path)); }

std::string Rig::GetText(const std::string& path) const {
  httplib::Client client("127.0.0.1", webPort_);
  // A slow answer may take up to 30 s before the call fails and the GET throws.
  client.set_read_timeout(30, 0);
  auto answer = client.Get(path);
  if (!answer || answer->status != 200) throw std::runtime_error("GET " + path + " failed");
  return std::move(answer->body);
}

}  // namespace qzv::bench
