// Publishing through the facade against a local mosquitto: one command at a
// time, and a batch in flight collected in order (as an unpaced command
// sequence sends them).
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "mqttc/client.h"
#include "support/mosquitto.h"
#include "support/mqtt_probe.h"

namespace qzv::mqttc {
namespace {

using namespace std::chrono_literals;

// One broker and one connected client per protocol version for the whole run.
Client& connected(Protocol protocol) {
  static qzv::testing::Mosquitto broker;
  static qzv::testing::MqttProbe probe;
  static std::map<Protocol, std::unique_ptr<Client>> clients;
  auto& client = clients[protocol];
  if (!client) {
    client = std::make_unique<Client>(probe.Handlers());
    Options options;
    options.Host = "127.0.0.1";
    options.Port = broker.port();
    options.Protocol = protocol;
    if (!client->Reconnect(options, {}) ||
        !probe.WaitLines("Подключено к брокеру", static_cast<int>(clients.size()), 5s)) {
      throw std::runtime_error("no connection to the benchmark broker");
    }
  }
  return *client;
}

Protocol protocolOf(const benchmark::State& state) { return state.range(0) == 311 ? Protocol::V311 : Protocol::V5; }

void BM_PublishOneAtATime(benchmark::State& state) {
  Client& client = connected(protocolOf(state));
  for (auto _ : state) {
    if (!client.Publish("bench/devices/lamp/K1", "True", false)) state.SkipWithError("publish failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PublishOneAtATime)->Arg(311)->Arg(5)->UseRealTime();

void BM_PublishBatchInFlight(benchmark::State& state) {
  Client& client = connected(protocolOf(state));
  const int64_t batch = state.range(1);
  for (auto _ : state) {
    std::vector<PendingPublish> inFlight;
    for (int64_t i = 0; i < batch; ++i) inFlight.push_back(client.PublishAsync("bench/devices/lamp/K1", "True", false));
    for (auto& publish : inFlight) {
      if (!publish.Wait()) state.SkipWithError("publish failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PublishBatchInFlight)->Args({311, 20})->Args({5, 20})->UseRealTime();

}  // namespace
}  // namespace qzv::mqttc
