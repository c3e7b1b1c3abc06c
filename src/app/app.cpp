/*
 * Builds the engine's parts over shared references to the store, registry, hub, counts, workers
 * and broker client, and ties them together with lambdas that capture `this`. Firings, routing and
 * schedules report through the admin's master emission. The client's handlers pass messages to the
 * router and a finished connection to the connection and the publisher. A settings change goes
 * through the admin first, and only when it is stored does the engine reconnect, refresh schedules
 * or republish.
 */
#include "app/app.h"

namespace qzv::app {

// Several parts take `mq_` by reference before it is constructed, because it is declared last.
// They may only keep that reference until the body runs. The lambdas reach `admin_`, `firing_` and
// the router only when they are called later.
App::App(config::Store& store, mqttc::ConnFactory connections, EngineClock& clock, Timings timings)
    : store_(store),
      clock_(clock),
      created_(clock.Now()),
      sequencer_(mq_, hub_, counts_, workers_, clock, [this] { admin_.EmitMasters(); }),
      admin_(store, reg_, hub_, counts_, mq_, sequencer_, clock),
      connection_(store, mq_, hub_, workers_, clock, timings),
      firing_(store, reg_, hub_, firings_, mq_, sequencer_, clock, [this] { admin_.EmitMasters(); }),
      commands_(hub_,
                [this](const std::string& id, std::optional<Action> action) {
                  // Commands from the broker fire with source Mqtt, so the firing counts keep them
                  // apart from the web's FireMaster.
                  return firing_.FireByHand(id, action, FiringSource::Mqtt);
                }),
      router_(store, reg_, hub_, counts_, connection_, firing_, commands_, clock, [this] { admin_.EmitMasters(); }),
      scheduler_(store, hub_, workers_, clock,
                 [this](const config::Master& master, const std::string& login, std::optional<Action> action,
                        std::string source) { firing_.FireOnSchedule(master, login, action, std::move(source)); },
                 [this] { admin_.EmitMasters(); }),
      publisher_(store, hub_, mq_, workers_, clock, [this] { return admin_.Masters(); }),
      mq_(mqttc::Handlers{
          .OnMessage = [this](const mqttc::Message& m) { router_.OnMessage(m); },
          .OnConnect =
              [this] {
                // The connection records its time first, which opens the settling window, and
                // emits the status; then the publisher announces the masters.
                connection_.OnConnected();
                publisher_.OnConnected();
              },
          .OnLost = nullptr,
          .OnLog = [this](LogLevel level, const std::string& text) { hub_.Log(level, text); },
      }, std::move(connections)) {
  // What a master's published state is made of: its loads' states, the
  // description, the masters and their firings.
  hub_.WatchEvents([this](EventType type) {
    // Only device, devices and masters events change what is published; status and log events
    // never trigger a republish.
    if (type == EventType::Device || type == EventType::Devices || type == EventType::Masters) publisher_.Changed();
  });
}

App::~App() {
  // Clearing the watch first means no event can reach the publisher while it stops.
  hub_.WatchEvents(nullptr);
  Stop();
  // Waiting here lets connection attempts, checks and sequences finish before the members they use
  // are destroyed.
  workers_.StopAndWait();
}

void App::Start() {
  connection_.Start();
  scheduler_.Start();
  publisher_.StartIfEnabled();
}

void App::Stop() {
  publisher_.Stop();
  connection_.Stop();
}

Result<config::Config> App::ApplyMQTT(const config::MQTT& mqtt) {
  auto stored = admin_.ApplyMQTT(mqtt);
  // A failed store leaves the running connection untouched.
  if (!stored) return stored;
  // Unlike `follow`, broker settings always reconnect, whatever changed.
  connection_.Connect(*stored);
  // The discovery's identifiers follow the client id; the new connection
  // publishes them.
  publisher_.StartIfEnabled();
  return stored;
}

Result<config::Config> App::SaveMaster(config::Master master, std::optional<std::vector<std::string>> snapshot) {
  auto saved = admin_.SaveMaster(std::move(master), std::move(snapshot));
  // Schedules are reread only after a successful save, because a failed save changed no master.
  if (saved) scheduler_.Refresh();
  return saved;
}

Result<config::Config> App::ApplyIntegration(const config::Integration& integration) {
  return follow(admin_.ApplyIntegration(integration));
}

Result<config::Config> App::RestoreSettings(const config::Config& backup, bool takeWebAddr) {
  auto restored = admin_.RestoreSettings(backup, takeWebAddr);
  if (restored) scheduler_.Refresh();
  return follow(std::move(restored));
}

Result<config::Config> App::follow(Result<Admin::Stored> stored) {
  // Passes the admin's error on as the Config result's error.
  if (!stored) return std::unexpected(stored.error());
  publisher_.StartIfEnabled();
  // A new connection publishes everything; without one the integration
  // publishes what changed (a round now could only meet a closing connection).
  if (stored->reconnect) {
    connection_.Connect(stored->settings);
  } else {
    publisher_.Changed();
  }
  return std::move(stored->settings);
}

Result<void> App::FireMaster(const std::string& id, std::optional<Action> action) {
  return firing_.FireByHand(id, action, FiringSource::Web);
}

// The steady difference is truncated to whole seconds, so 1999 ms reads as 1 s.
std::chrono::seconds App::Uptime() const {
  return std::chrono::duration_cast<std::chrono::seconds>(clock_.Now() - created_);
}

}  // namespace qzv::app
