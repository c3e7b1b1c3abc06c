/*
 * Builds the Home Assistant discovery payloads for one master: three buttons and a loads-on
 * sensor. All of them share one device block keyed by the client id. The topic node is derived
 * from the client id with unsafe bytes hex-escaped. Master ids that are not topic-safe are
 * screened by PublishableID.
 */
#include "app/discovery.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/build_info.h"
#include "app/topics.h"
#include "common/json.h"
#include "common/text.h"

namespace qzv::app {
namespace {

struct Button {
  const char* suffix;   // of the object id and unique_id
  const char* name;
  const char* payload;  // what it publishes to the set topic
};

constexpr Button kButtons[] = {
    {"fire", "Сработать", "fire"},
    {"on", "Включить всё", "on"},
    {"off", "Выключить всё", "off"},
};

bool topicSafe(char c) {
  // The test is ASCII only; any byte of a multi-byte character is unsafe.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The keys every entity of one master shares.
Json entity(const std::string& client, const config::Master& master, const std::string& root,
            const std::string& suffix, const char* name) {
  // The unique_id joins the client, the master id and the suffix, as in "box_ms-1_fire".
  return Json{{"name", name},
              {"unique_id", client + "_" + master.ID + "_" + suffix},
              {"availability_topic", integrationStatusTopic(root)},
              {"payload_available", "online"},
              {"payload_not_available", "offline"},
              {"device", Json{{"identifiers", Json::array({client + "_" + master.ID})},
                              {"name", master.Name},
                              {"manufacturer", "qzv-masterswitch"},
                              {"model", "Мастер-выключатель"},
                              {"sw_version", Version}}}};
}

}  // namespace

std::string DiscoveryClient(const config::MQTT& mqtt) {
  std::string client(TrimSpace(mqtt.ClientID));
  // A client id that is blank or all spaces falls back to the login, untrimmed.
  return client.empty() ? "qzv-masterswitch-" + mqtt.Login : client;
}

std::string DiscoveryNode(const config::MQTT& mqtt) {
  std::string node;
  for (char c : DiscoveryClient(mqtt)) {
    if (topicSafe(c)) {
      node += c;
    } else {
      // Each unsafe byte becomes "_" and two lowercase hex digits: a space becomes "_20".
      node += fmt::format("_{:02x}", static_cast<unsigned char>(c));
    }
  }
  return node;
}

// An empty identifier cannot form a topic level, so it is rejected.
bool PublishableID(std::string_view id) { return !id.empty() && std::all_of(id.begin(), id.end(), topicSafe); }

std::vector<RetainedMessage> DiscoveryMessages(const config::Config& settings, const config::Master& master,
                                               const std::string& root) {
  const std::string& prefix = settings.Integration.DiscoveryPrefix;
  std::string client = DiscoveryClient(settings.MQTT);
  std::string node = DiscoveryNode(settings.MQTT);
  std::vector<RetainedMessage> out;
  // Each button's topic is prefix/button/node/ID_suffix/config; prefix "ha", node "box" and ID
  // "ms-1" give "ha/button/box/ms-1_fire/config".
  for (const Button& button : kButtons) {
    Json config = entity(client, master, root, button.suffix, button.name);
    config["command_topic"] = masterSetTopic(root, master.ID);
    config["payload_press"] = button.payload;
    config["qos"] = 1;
    // Presses are sent unretained, so the broker does not replay an old press to a new subscriber.
    config["retain"] = false;
    out.push_back({prefix + "/button/" + node + "/" + master.ID + "_" + button.suffix + "/config", DumpJson(config)});
  }
  Json sensor = entity(client, master, root, "loads_on", "Включено нагрузок");
  sensor["state_topic"] = masterStateTopic(root, master.ID);
  // The count and the extra attributes both come from the master's state JSON, whose loadsOn field
  // is the value.
  sensor["value_template"] = "{{ value_json.loadsOn }}";
  sensor["json_attributes_topic"] = masterStateTopic(root, master.ID);
  sensor["state_class"] = "measurement";
  out.push_back({prefix + "/sensor/" + node + "/" + master.ID + "_loads_on/config", DumpJson(sensor)});
  // Each master yields four messages: three buttons, then the sensor.
  return out;
}

}  // namespace qzv::app
