// controller-sim: plays the building controller on an MQTT broker for tests,
// benchmarks and the demo. It publishes a retained device description and
// retained states, answers every command by reporting the new state, and
// presses buttons on request.
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "building.h"
#include "common/text.h"
#include "devices/device.h"
#include "mqttc/client.h"
#include "scheduler.h"

namespace {

using namespace std::chrono_literals;
using qzv::sim::Building;
using qzv::sim::SimDevice;

// Printed to stdout for --help and to stderr after a parse failure. Only --login is required.
constexpr const char* kUsage = R"(Использование: controller-sim [параметры]
  --host H --port P --login L [--password W] [--mqtt 3.1.1|5.0] [--tls]
  --description FILE          описание устройств из файла, или здание из:
  --switches N --relays N --dimmers N --pwm N --dali N --inputs N
  --delay MS                  задержка ответа на команду (0)
  --press-ms MS               сколько кнопка остаётся нажатой (200)
  --press ID --every MS       нажимать кнопку ID каждые MS мс
Команды на стандартном входе: press ID, set ID 0|1, quit
)";

// Command-line settings. mqtt starts as a local broker on port 1883 with MQTT 5 and no
// credentials, and each option overwrites one field.
struct Settings {
  qzv::mqttc::Options mqtt{.Host = "127.0.0.1",
                           .Port = 1883,
                           .Login = "",
                           .Password = "",
                           .ClientID = "",
                           .TLS = false,
                           .KeepAlive = 30,
                           .Protocol = qzv::mqttc::Protocol::V5,
                           .Will = {}};
  std::string descriptionFile;
  qzv::sim::BuildingSize size;
  int delayMs = 0;
  int pressMs = 200;
  std::string pressID;
  int everyMs = 0;
};

// Flushes after every line, so a process reading a pipe sees each event immediately instead of
// when the buffer fills.
void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Plays the controller: it holds the devices, answers commands from the broker, and publishes
// states. Work from the broker callbacks, the presser thread and stdin is deferred through
// scheduler_. mu_ guards the device state strings that these paths share.
class Controller {
 public:
  Controller(Building building, Settings settings)
      : building_(std::move(building)),
        settings_(std::move(settings)),
        client_(qzv::mqttc::Handlers{
            .OnMessage = [this](const qzv::mqttc::Message& m) { onCommand(m); },
            .OnConnect = [this] { scheduler_.After(0ms, [this] { publishAll(); }); },
            .OnLost = nullptr,
            .OnLog = [](qzv::LogLevel, const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); },
        }) {
    // byID_ points into building_.devices. Nothing in this class adds or removes devices
    // afterwards, so the pointers stay valid.
    for (auto& d : building_.devices) byID_[d.id] = &d;
  }

  qzv::Result<void> Connect() {
    const std::string& login = settings_.mqtt.Login;
    // Subscribes to commands for every device and property: <login>/v1/client/devices/+/+.
    return client_.Reconnect(settings_.mqtt, {login + "/v1/client/devices/+/+"});
  }

  // Reports a new state of `id` ("1" or "0") as the controller would.
  void SetState(const std::string& id, const std::string& state) {
    SimDevice* device = find(id);
    // An unknown id is reported and ignored.
    if (device == nullptr) return say("нет устройства: " + id);
    {
      std::lock_guard lock(mu_);
      // Only the write is locked; the publish happens after mu_ is released.
      device->state = state;
    }
    // Publishes the value passed in rather than re-reading it, so concurrent calls each publish
    // their own state.
    publishState(*device, state);
  }

  void Press(const std::string& id) {
    say("нажатие: " + id);
    scheduler_.After(0ms, [this, id] { SetState(id, "1"); });
    // A press sets the button to 1 at once and back to 0 after pressMs, both through the
    // scheduler. With the default 200 ms, a 0 follows about 200 ms after the 1.
    scheduler_.After(std::chrono::milliseconds(settings_.pressMs), [this, id] { SetState(id, "0"); });
  }

  void Disconnect() { client_.Disconnect(); }

 private:
  SimDevice* find(const std::string& id) {
    auto it = byID_.find(id);
    return it == byID_.end() ? nullptr : it->second;
  }

  std::string stateTopic(const SimDevice& d) const {
    // Example: login demo, relay_3 and State give demo/v1/server/devices/relay_3/State.
    return fmt::format("{}/v1/server/devices/{}/{}", settings_.mqtt.Login, d.id, d.property);
  }

  // Retained, so a service that starts later learns the states too; the
  // broker still delivers each one live to those already subscribed.
  void publishState(const SimDevice& d, const std::string& state) {
    auto published = client_.Publish(stateTopic(d), state, true);
    say(published ? fmt::format("состояние: {} = {}", d.id, state)
                  : fmt::format("не удалось опубликовать состояние {}: {}", d.id, published.error().text));
  }

  // Publishes the description first, then every device state. If the description fails, no states
  // are sent.
  void publishAll() {
    // The connection may report itself up a moment before it takes publishes.
    if (!client_.Connected()) {
      // Tries again every 100 ms until the client reports that it is connected.
      scheduler_.After(100ms, [this] { publishAll(); });
      return;
    }
    auto published = client_.Publish(settings_.mqtt.Login + "/v1/client/configs/controllers", building_.description, true);
    if (!published) return say("не удалось опубликовать описание: " + published.error().text);
    std::vector<std::pair<std::string, std::string>> states;
    {
      std::lock_guard lock(mu_);
      // Topics and states are copied under the lock and published after it, so mu_ is never held
      // during a publish.
      for (const auto& d : building_.devices) states.emplace_back(stateTopic(d), d.state);
    }
    // Failures of single state publishes are not reported here.
    for (const auto& [topic, state] : states) client_.Publish(topic, state, true);
    say(fmt::format("опубликовано описание: устройств — {}", building_.devices.size()));
  }

  // <login>/v1/client/devices/<id>/<property> with "True" or "False".
  void onCommand(const qzv::mqttc::Message& m) {
    std::vector<std::string> levels;
    std::stringstream topic(m.Topic);
    for (std::string level; std::getline(topic, level, '/');) levels.push_back(level);
    // A command topic has six levels, e.g. demo/v1/client/devices/relay_1/State, and the id is
    // level 4. Topics of any other shape are dropped without a message.
    if (levels.size() != 6) return;
    const std::string& id = levels[4];
    std::optional<qzv::devices::Power> power = qzv::devices::ParsePower(m.Payload);
    say(fmt::format("команда: {} ← {}", id, m.Payload));
    // Payloads that ParsePower cannot read, and unknown ids, are logged but not acted on.
    if (!power || find(id) == nullptr) return;
    std::string state = *power == qzv::devices::Power::On ? "1" : "0";
    // The new state is reported after delayMs through the scheduler, as the controller's reaction
    // time.
    scheduler_.After(std::chrono::milliseconds(settings_.delayMs), [this, id, state] { SetState(id, state); });
  }

  Building building_;
  Settings settings_;
  // Non-owning pointers into building_.devices, filled once in the constructor.
  std::unordered_map<std::string, SimDevice*> byID_;
  std::mutex mu_;  // guards the devices' states
  qzv::mqttc::Client client_;
  qzv::sim::Scheduler scheduler_;  // last: its thread stops before the rest goes
};

// "3.1.1" (also "3", "3.1" and "311"); anything else means 5.0.
qzv::mqttc::Protocol protocolNamed(std::string_view name) {
  // Trims the name first, so " 3.1.1 " still selects 3.1.1.
  name = qzv::TrimSpace(name);
  bool v311 = name == "3" || name == "3.1" || name == "311" || name == "3.1.1";
  return v311 ? qzv::mqttc::Protocol::V311 : qzv::mqttc::Protocol::V5;
}

// Reads long options only, since the short-option string is empty. An unknown option, a missing
// argument, or a missing --login gives false. Numbers go through atoi, so text that is not a
// number becomes 0.
bool parse(int argc, char** argv, Settings& s) {
  // The codes start at 1 and end at 17, so none of them equals the '?' that getopt_long returns on
  // an error.
  enum { kHost = 1, kPort, kLogin, kPassword, kMqtt, kTls, kDescription, kSwitches, kRelays, kDimmers, kPwm, kDali,
         kInputs, kDelay, kPressMs, kPress, kEvery };
  const option options[] = {
      {"host", required_argument, nullptr, kHost},         {"port", required_argument, nullptr, kPort},
      {"login", required_argument, nullptr, kLogin},       {"password", required_argument, nullptr, kPassword},
      {"mqtt", required_argument, nullptr, kMqtt},         {"tls", no_argument, nullptr, kTls},
      {"description", required_argument, nullptr, kDescription},
      {"switches", required_argument, nullptr, kSwitches}, {"relays", required_argument, nullptr, kRelays},
      {"dimmers", required_argument, nullptr, kDimmers},   {"pwm", required_argument, nullptr, kPwm},
      {"dali", required_argument, nullptr, kDali},         {"inputs", required_argument, nullptr, kInputs},
      {"delay", required_argument, nullptr, kDelay},       {"press-ms", required_argument, nullptr, kPressMs},
      {"press", required_argument, nullptr, kPress},       {"every", required_argument, nullptr, kEvery},
      {nullptr, 0, nullptr, 0},
  };
  for (int opt; (opt = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
    switch (opt) {
      case kHost: s.mqtt.Host = optarg; break;
      case kPort: s.mqtt.Port = std::atoi(optarg); break;
      case kLogin: s.mqtt.Login = optarg; break;
      case kPassword: s.mqtt.Password = optarg; break;
      case kMqtt: s.mqtt.Protocol = protocolNamed(optarg); break;
      case kTls: s.mqtt.TLS = true; break;
      case kDescription: s.descriptionFile = optarg; break;
      case kSwitches: s.size.switches = std::atoi(optarg); break;
      case kRelays: s.size.relays = std::atoi(optarg); break;
      case kDimmers: s.size.dimmers = std::atoi(optarg); break;
      case kPwm: s.size.pwm = std::atoi(optarg); break;
      case kDali: s.size.daliGroups = std::atoi(optarg); break;
      case kInputs: s.size.inputs = std::atoi(optarg); break;
      case kDelay: s.delayMs = std::atoi(optarg); break;
      case kPressMs: s.pressMs = std::atoi(optarg); break;
      case kPress: s.pressID = optarg; break;
      case kEvery: s.everyMs = std::atoi(optarg); break;
      default: return false;
    }
  }
  // The login is the first level of every topic, so it is required.
  return !s.mqtt.Login.empty();
}

// Follows the commands on standard input until `stop`; "quit" stops the
// whole program as SIGTERM would. At the end of input the program runs on.
void readCommands(std::stop_token stop, Controller& controller) {
  // Keeps bytes that have been read but not yet ended by a newline, from one read to the next.
  std::string pending;
  while (!stop.stop_requested()) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    // The 100 ms poll timeout lets the loop see a stop request within 100 ms instead of blocking
    // in read.
    if (poll(&in, 1, 100) <= 0) continue;
    char chunk[4096];
    ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
    // End of input or a read error ends only this reader; the program keeps running until a signal
    // arrives.
    if (n <= 0) return;
    pending.append(chunk, static_cast<size_t>(n));
    // Each complete line is handled and then erased. A partial last line waits for the next read.
    for (size_t eol; (eol = pending.find('\n')) != std::string::npos; pending.erase(0, eol + 1)) {
      std::istringstream words(pending.substr(0, eol));
      std::string command, id, state;
      words >> command >> id >> state;
      // press needs an id, and set needs a state of exactly 0 or 1. Other forms get the
      // unknown-command message, and blank lines are ignored.
      if (command == "press" && !id.empty()) {
        controller.Press(id);
      } else if (command == "set" && (state == "0" || state == "1")) {
        controller.SetState(id, state);
      } else if (command == "quit") {
        // quit sends SIGTERM to this process, which the main thread's sigwait picks up, so
        // shutdown follows the same path as an outside signal.
        kill(getpid(), SIGTERM);
      } else if (!command.empty()) {
        say("непонятная команда: " + pending.substr(0, eol));
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Only the main thread's sigwait receives SIGINT and SIGTERM.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // The signals are blocked before any thread starts, so later threads inherit the mask and the
  // signals stay pending for sigwait.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // --help is recognised only when it is the sole argument.
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Settings settings;
  if (!parse(argc, argv, settings)) {
    std::fputs(kUsage, stderr);
    // Exits with 2 for bad usage and with 1 when loading the building or connecting fails.
    return 2;
  }
  // A description file takes priority over the counts. Without one, a building is generated even
  // when every count is 0.
  auto building = settings.descriptionFile.empty() ? qzv::Result<Building>(qzv::sim::GenerateBuilding(settings.size))
                                                   : qzv::sim::LoadBuilding(settings.descriptionFile);
  if (!building) {
    std::fprintf(stderr, "%s\n", building.error().text.c_str());
    return 1;
  }
  Controller controller(std::move(*building), settings);
  // A failed connect ends the program with the error text.
  if (auto connected = controller.Connect(); !connected) {
    std::fprintf(stderr, "%s\n", connected.error().text.c_str());
    return 1;
  }

  std::jthread presser;
  // The presser runs only when both --press and a positive --every are given.
  if (!settings.pressID.empty() && settings.everyMs > 0) {
    // Presses once at the start and then every everyMs. The wait's predicate is always false, so
    // wait_for returns false on both timeout and stop, and the stop_requested check ends the loop.
    presser = std::jthread([&](std::stop_token stop) {
      std::mutex mu;
      std::condition_variable_any tick;
      std::unique_lock lock(mu);
      do {
        controller.Press(settings.pressID);
      } while (!tick.wait_for(lock, stop, std::chrono::milliseconds(settings.everyMs), [] { return false; }) &&
               !stop.stop_requested());
    });
  }
  std::jthread commands([&](std::stop_token stop) { readCommands(stop, controller); });
  int signo = 0;
  // Blocks until SIGINT or SIGTERM arrives, including the one that quit sends.
  sigwait(&stopSignals, &signo);
  // Assigning an empty jthread requests stop and then joins. The reader and the presser therefore
  // finish before the client disconnects; the reader notices the stop within its 100 ms poll.
  commands = {};
  presser = {};
  controller.Disconnect();
  return 0;
}
