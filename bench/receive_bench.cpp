// The time before the parse: a retained description of about 1.4 MB, from
// the start of a connection until the message is in the receiver's hands,
// for a bare libmosquitto subscriber, a bare Paho C++ subscriber and the
// service's connection facade, all on one broker and taking turns round by
// round.
#include <mosquitto.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>
#include <mqtt/async_client.h>

#include "app/topics.h"
#include "building.h"
#include "mqttc/client.h"
#include "support/report.h"
#include "support/rig.h"

namespace qzv::bench {
namespace {

using namespace std::chrono_literals;

// The description is generated from this many relays, so the payload size follows from it; the
// measured byte count is checked against it on every arrival.
constexpr int kRelays = 23'000;  // about 1.4 MB of description
// Each receiver is timed this many times after one discarded warm-up run.
constexpr int kRounds = 10;
// The bound on waiting for one arrival; once it passes, WaitSince throws.
constexpr auto kWait = 30s;

// Set once by whichever thread receives the message.
class Arrival {
 public:
  void Note(size_t bytes) {
    {
      std::lock_guard lock(mu_);
      // Only the first delivery is recorded, so a second copy of the message cannot move the
      // arrival time or change its size.
      if (at_) return;
      at_ = Clock::now();
      bytes_ = bytes;
    }
    // Notified after the lock is released, so the woken waiter does not block on the mutex at
    // once.
    arrived_.notify_all();
  }
  // Milliseconds from `start`; throws after kWait or when the size is wrong.
  double WaitSince(Clock::time_point start, size_t expected) {
    std::unique_lock lock(mu_);
    if (!arrived_.wait_for(lock, kWait, [&] { return at_.has_value(); })) throw std::runtime_error("no message");
    // The payload length is compared with the published description's size, so a partial payload
    // fails the run.
    if (bytes_ != expected) throw std::runtime_error("the message arrived cut");
    return MsBetween(start, *at_);
  }

 private:
  std::mutex mu_;
  std::condition_variable arrived_;
  std::optional<Clock::time_point> at_;
  size_t bytes_ = 0;
};

std::string uniqueID() {
  static int next = 0;
  // Process id plus a counter gives every connection its own client id, so no two runs share a
  // session on the broker.
  return fmt::format("receive-{}-{}", getpid(), ++next);
}

double barePaho(int port, const std::string& topic, size_t bytes) {
  Arrival arrival;
  // The clock starts before the client is built, so construction, connect and subscribe all count
  // toward the time.
  Clock::time_point start = Clock::now();
  mqtt::async_client client("tcp://127.0.0.1:" + std::to_string(port), uniqueID(),
                            mqtt::create_options(MQTTVERSION_5));
  client.set_message_callback([&](mqtt::const_message_ptr message) { arrival.Note(message->get_payload().size()); });
  auto options = mqtt::connect_options_builder().mqtt_version(MQTTVERSION_5).clean_start(true).finalize();
  client.connect(options)->wait();
  // The retained message is delivered only once this subscription is made, which is after the
  // connection is up.
  client.subscribe(topic, 1);
  double ms = arrival.WaitSince(start, bytes);
  client.disconnect()->wait();
  return ms;
}

struct MosqSubscriber {
  Arrival arrival;
  std::string topic;
};

double bareMosquitto(int port, const std::string& topic, size_t bytes) {
  // Passed as the libmosquitto user pointer; it lives on this stack until mosquitto_destroy has
  // returned.
  MosqSubscriber subscriber{{}, topic};
  Clock::time_point start = Clock::now();
  mosquitto* mosq = mosquitto_new(uniqueID().c_str(), true, &subscriber);
  mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  // Subscribing from the connect callback runs on the loop thread as soon as the connection is
  // acknowledged.
  mosquitto_connect_callback_set(mosq, [](mosquitto* m, void* self, int) {
    mosquitto_subscribe(m, nullptr, static_cast<MosqSubscriber*>(self)->topic.c_str(), 1);
  });
  mosquitto_message_callback_set(mosq, [](mosquitto*, void* self, const mosquitto_message* message) {
    static_cast<MosqSubscriber*>(self)->arrival.Note(static_cast<size_t>(message->payloadlen));
  });
  if (mosquitto_connect(mosq, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) throw std::runtime_error("no connection");
  mosquitto_loop_start(mosq);
  double ms = subscriber.arrival.WaitSince(start, bytes);
  mosquitto_disconnect(mosq);
  // Stopped without forcing, so the loop thread ends after the disconnect before the handle is
  // destroyed.
  mosquitto_loop_stop(mosq, false);
  mosquitto_destroy(mosq);
  return ms;
}

double facade(int port, const std::string& topic, size_t bytes) {
  Arrival arrival;
  mqttc::Handlers handlers;
  handlers.OnMessage = [&](const mqttc::Message& message) { arrival.Note(message.Payload.size()); };
  mqttc::Client client(handlers);
  mqttc::Options options;
  options.Host = "127.0.0.1";
  options.Port = port;
  // The clock starts after the client is built, so here only Reconnect and the wait are timed.
  Clock::time_point start = Clock::now();
  // The topic is handed to Reconnect, which makes the subscription part of connecting.
  if (!client.Reconnect(options, {topic})) throw std::runtime_error("no connection");
  return arrival.WaitSince(start, bytes);
}

}  // namespace
}  // namespace qzv::bench

int main() {
  using namespace qzv::bench;
  mosquitto_lib_init();
  return Run([] {
    PrintHeading("Receiving a retained description: connection start → message in hand");
    qzv::testing::Mosquitto broker;
    const std::string topic = qzv::app::configTopic(kLogin);
    const std::string description = qzv::sim::GenerateBuilding({.relays = kRelays}).description;
    {
      // The scoped peer publishes the description retained at QoS 1 and waits for it, then
      // disconnects; the broker keeps the message for later subscribers.
      MqttPeer controller(broker.port());
      controller.Publish(topic, description, 1, true)->wait();
    }
    const int port = broker.port();
    const size_t bytes = description.size();
    const std::vector<std::pair<std::string, std::function<double()>>> paths = {
        {"bare libmosquitto subscriber (reference)", [&] { return bareMosquitto(port, topic, bytes); }},
        {"bare Paho C++ subscriber", [&] { return barePaho(port, topic, bytes); }},
        {"the service's connection facade (Paho)", [&] { return facade(port, topic, bytes); }},
    };
    std::map<std::string, std::vector<double>> samples;
    for (const auto& [name, run] : paths) run();  // warm-up
    for (int round = 0; round < kRounds; ++round) {
      // Receivers alternate within each round, so drift on the host or broker affects all of them
      // alike.
      for (const auto& [name, run] : paths) samples[name].push_back(run());
    }
    // The ratio column divides each median by the first path's median; for example, 24 ms against
    // 20 ms prints 1.20×.
    const double reference = Percentile(samples[paths.front().first], 50);
    std::vector<std::vector<std::string>> rows;
    for (const auto& [name, run] : paths) {
      const std::vector<double>& s = samples[name];
      rows.push_back({name, Ms(Percentile(s, 0)), Ms(Percentile(s, 50)), Ms(Percentile(s, 100)),
                      fmt::format("{:.2f}×", Percentile(s, 50) / reference)});
    }
    PrintTable({"receiver", "min ms", "p50 ms", "max ms", "p50 / bare libmosquitto"}, rows);
    PrintNote(fmt::format("{} bytes, MQTT 5.0, QoS 1, loopback; {} rounds, the receivers taking turns; each "
                          "connects, subscribes and waits for the retained message.",
                          bytes, kRounds));
  });
}
