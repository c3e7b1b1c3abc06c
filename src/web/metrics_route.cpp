/*
 * Writes the Prometheus text for /metrics: answerMetrics fills one MetricsText in a fixed order,
 * with the broker and firing counts from writeBroker and writeFirings and the rest read straight
 * from the hub, the registry, the settings store and access. Every value is read when the request
 * comes; none is kept here.
 */
#include "web/metrics_route.h"

#include "app/build_info.h"
#include "web/metrics_text.h"

namespace qzv::web {
namespace {

constexpr MetricType kCounter = MetricType::Counter;
constexpr MetricType kGauge = MetricType::Gauge;

// The connection gauge is 1 only in the Connected state; the message family gets one sample per
// kind, all after its single Family line.
void writeBroker(MetricsText& out, app::App& core) {
  mqttc::Client& mqtt = core.mqtt();
  out.Single("qzv_broker_connected", kGauge, "1 while the broker connection is up.",
             mqtt.Status().State == mqttc::State::Connected ? 1 : 0);
  out.Single("qzv_broker_connections_total", kCounter, "Broker connections made, re-establishments included.",
             mqtt.ConnectionsMade());
  out.Single("qzv_delivery_queue_length", kGauge, "Broker messages received and not yet handled.",
             mqtt.DeliveryBacklog());
  const app::EngineCounts& counts = core.counts();
  out.Family("qzv_broker_messages_total", kCounter, "Broker messages received, by what they carry.");
  out.Sample(counts.stateMessages, {{"kind", "state"}});
  out.Sample(counts.descriptionMessages, {{"kind", "description"}});
  out.Sample(counts.otherMessages, {{"kind", "other"}});
}

void writeFirings(MetricsText& out, const app::App& core) {
  const app::EngineCounts& counts = core.counts();
  out.Single("qzv_commands_published_total", kCounter, "Commands to loads the broker took.",
             counts.commandsPublished);
  out.Single("qzv_commands_failed_total", kCounter, "Commands to loads whose publication failed.",
             counts.commandsFailed);
  // By the master's identifier: its name may hold anything.
  out.Family("qzv_firings_total", kCounter, "Firings of masters, by master identifier and by source.");
  // One sample per entry of firings().Read(), labelled with the master and its source's name;
  // Family comes first because Sample writes under the last family named.
  for (const auto& firing : core.firings().Read()) {
    out.Sample(firing.count, {{"master", firing.master}, {"source", app::FiringSourceName(firing.source)}});
  }
  out.Single("qzv_sequences_cancelled_total", kCounter, "Paced command sequences cut short by a newer firing.",
             counts.sequencesCancelled);
}

void answerMetrics(app::App& core, const Access& access, Response& res) {
  MetricsText out;
  // build_info always reads 1: what it tells is in the version label.
  out.Family("qzv_build_info", kGauge, "The running build; always 1.");
  out.Sample(1, {{"version", app::Version}});
  writeBroker(out, core);
  writeFirings(out, core);
  app::Hub& hub = core.hub();
  out.Single("qzv_stream_events_delivered_total", kCounter, "Events put into open event streams' queues.",
             hub.DeliveredEvents());
  out.Single("qzv_stream_events_dropped_total", kCounter,
             "Events an event stream had no room for; its page then reads the whole state again.",
             hub.DroppedEvents());
  out.Single("qzv_streams_open", kGauge, "Open event streams.", hub.StreamCount());
  out.Single("qzv_devices", kGauge, "Devices in the registry.", core.registry().Len());
  const config::Store& store = core.store();
  out.Single("qzv_masters", kGauge, "Masters in the settings.", store.Get().Masters.size());
  out.Single("qzv_settings_writes_total", kCounter, "Writes of the settings file.", store.Writes());
  out.Single("qzv_settings_write_failures_total", kCounter, "Writes of the settings file that failed.",
             store.WriteFailures());
  out.Single("qzv_logins_failed_total", kCounter, "Wrong passwords given to the web interface.",
             access.FailedLogins());
  // The content type is MetricsText's own, matching the text it writes.
  res.Status = 200;
  res.SetContent(out.Text(), std::string(MetricsText::kContentType));
}

}  // namespace

// The handler holds references only, so core and access are read afresh on every request.
Handler MetricsRoute(app::App& core, const Access& access) {
  return [&core, &access](const Request&, Response& res) { answerMetrics(core, access, res); };
}

}  // namespace qzv::web
