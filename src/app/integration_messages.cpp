/*
 * Builds the retained messages the integration wants. DiscoveryOf depends on the settings alone;
 * IntegrationMessages adds each master's state and the availability to a discovery list it is
 * given.
 */
#include "app/integration_messages.h"

#include "app/topics.h"
#include "common/json.h"
#include "config/integration.h"

namespace qzv::app {

std::string EncodeMasterState(const MasterView& view) {
  // A master that never fired reports false.
  bool inProgress = view.LastFire && view.LastFire->InProgress;
  Json state{{"name", view.Master.Name},
             {"enabled", view.Master.Enabled},
             {"mode", config::ModeName(view.Master.Mode)},
             {"loadsOn", view.LoadsOn},
             {"loadsTotal", view.LoadsTotal},
             {"inProgress", inProgress},
             {"lastFire", view.LastFire ? Json(*view.LastFire) : Json(nullptr)}};
  return DumpJson(state);
}

std::vector<RetainedMessage> DiscoveryOf(const config::Config& settings) {
  // An empty discovery prefix yields no discovery, even with the integration enabled.
  if (!settings.Integration.Enabled || settings.Integration.DiscoveryPrefix.empty()) return {};
  std::string root = config::TopicRoot(settings);
  std::vector<RetainedMessage> out;
  for (const auto& master : settings.Masters) {
    if (!PublishableID(master.ID)) continue;
    for (auto& message : DiscoveryMessages(settings, master, root)) out.push_back(std::move(message));
  }
  return out;
}

std::vector<RetainedMessage> IntegrationMessages(const config::Config& settings,
                                                 const std::vector<RetainedMessage>& discovery,
                                                 const std::vector<MasterView>& masters) {
  if (!settings.Integration.Enabled) return {};
  std::string root = config::TopicRoot(settings);
  // The discovery list is copied, so the caller's list stays usable for later rounds.
  std::vector<RetainedMessage> out = discovery;
  for (const auto& view : masters) {
    if (PublishableID(view.Master.ID)) out.push_back({masterStateTopic(root, view.Master.ID), EncodeMasterState(view)});
  }
  // Availability goes last, after discovery and every state.
  out.push_back({integrationStatusTopic(root), "online"});
  return out;
}

}  // namespace qzv::app
