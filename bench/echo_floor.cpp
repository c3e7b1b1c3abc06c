// The trigger benchmark's floor as a process of its own: a minimal echo
// client on libmosquitto's C interface, whose one network thread does the work. Each
// change of a trigger is answered at once from the message callback with the
// commands of its loads, as a controller-side script would.
//
// usage: echo_floor <port> <root> <trigger>:<on loads>:<off loads>...
// (loads separated by commas). Prints "ready" once subscribed; runs until
// its standard input closes.
#include <mosquitto.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Loads {
  std::vector<std::string> on, off;
};

struct Floor {
  std::string root;
  std::map<std::string, Loads> byTopic;  // trigger state topic → its loads
  int subscribed = 0;
};

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, separator);) parts.push_back(part);
  return parts;
}

void onConnect(mosquitto* mosq, void* userdata, int code) {
  if (code != 0) std::exit(1);
  auto* floor = static_cast<Floor*>(userdata);
  for (const auto& [topic, loads] : floor->byTopic) mosquitto_subscribe(mosq, nullptr, topic.c_str(), 1);
}

void onSubscribe(mosquitto*, void* userdata, int, int, const int*) {
  auto* floor = static_cast<Floor*>(userdata);
  if (++floor->subscribed == static_cast<int>(floor->byTopic.size())) {
    std::puts("ready");
    std::fflush(stdout);
  }
}

void onMessage(mosquitto* mosq, void* userdata, const mosquitto_message* message) {
  auto* floor = static_cast<Floor*>(userdata);
  auto found = floor->byTopic.find(message->topic);
  if (found == floor->byTopic.end()) return;
  bool on = message->payloadlen == 1 && static_cast<const char*>(message->payload)[0] == '1';
  const char* payload = on ? "True" : "False";
  for (const std::string& id : on ? found->second.on : found->second.off) {
    std::string topic = floor->root + "/v1/client/devices/" + id + "/State";
    mosquitto_publish(mosq, nullptr, topic.c_str(), static_cast<int>(std::char_traits<char>::length(payload)),
                      payload, 1, false);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: echo_floor <port> <root> <trigger>:<on loads>:<off loads>...\n");
    return 2;
  }
  Floor floor;
  floor.root = argv[2];
  for (int i = 3; i < argc; ++i) {
    std::vector<std::string> parts = split(argv[i], ':');
    if (parts.size() != 3) return 2;
    floor.byTopic[floor.root + "/v1/server/devices/" + parts[0] + "/State"] = {split(parts[1], ','),
                                                                              split(parts[2], ',')};
  }
  mosquitto_lib_init();
  mosquitto* mosq = mosquitto_new(nullptr, true, &floor);
  mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
  mosquitto_connect_callback_set(mosq, onConnect);
  mosquitto_subscribe_callback_set(mosq, onSubscribe);
  mosquitto_message_callback_set(mosq, onMessage);
  if (mosquitto_connect(mosq, "127.0.0.1", std::atoi(argv[1]), 30) != MOSQ_ERR_SUCCESS) return 1;
  if (mosquitto_loop_start(mosq) != MOSQ_ERR_SUCCESS) return 1;
  // The loop thread does all the work; this one only waits for the end.
  char ignored;
  while (read(STDIN_FILENO, &ignored, 1) > 0) {
  }
  mosquitto_disconnect(mosq);
  mosquitto_loop_stop(mosq, false);
  mosquitto_destroy(mosq);
  mosquitto_lib_cleanup();
  return 0;
}
