// What a firing does, without an engine around it.
#include "app/decision.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qzv::app {
namespace {

using Strings = std::vector<std::string>;
using config::Mode;

// Loads relay_1..relay_3; those named in `on` are on, the rest off.
std::vector<devices::Device> loads(const Strings& on) {
  // The order relay_1, relay_2, relay_3 is fixed, so expected target lists can be written in that
  // order; names in `on` that are not one of the three are simply never matched.
  std::vector<devices::Device> out;
  for (const char* id : {"relay_1", "relay_2", "relay_3"}) {
    devices::Device d;
    d.ID = id;
    d.Controllable = true;
    d.State = std::find(on.begin(), on.end(), id) != on.end() ? devices::Power::On : devices::Power::Off;
    out.push_back(d);
  }
  return out;
}

// Reduces a plan's targets to their ids in plan order, so one EXPECT_EQ checks both which loads
// are targeted and their order.
Strings ids(const std::vector<devices::Device>& devices) {
  Strings out;
  for (const auto& d : devices) out.push_back(d.ID);
  return out;
}

// Each case fires a bare master once through Decide; for example "restore brings back the
// snapshot" stores {relay_3, gone_1, relay_1} and expects targets {relay_1, relay_3}, so targets
// follow the load order, and snapshot ids that are not loads are dropped.
TEST(Decide, ModesRequestsAndSnapshots) {
  const Strings all{"relay_1", "relay_2", "relay_3"};
  struct Case {
    const char* what;
    Mode mode;
    Strings on;                         // loads on before the firing
    Strings snapshot;                   // the master's stored snapshot
    std::optional<Action> requested;
    Action action;
    Strings targets;
    SnapshotStep step;
    Strings remembered;
  } cases[] = {
      {"on by mode", Mode::On, {"relay_1"}, {}, std::nullopt, Action::On, all, SnapshotStep::None, {}},
      {"off by mode", Mode::Off, {}, {}, std::nullopt, Action::Off, all, SnapshotStep::None, {}},
      {"on asked of an off master", Mode::Off, {}, {}, Action::On, Action::On, all, SnapshotStep::None, {}},
      {"toggle, one on", Mode::Toggle, {"relay_2"}, {}, std::nullopt, Action::Off, all, SnapshotStep::None, {}},
      {"toggle, all off", Mode::Toggle, {}, {}, std::nullopt, Action::On, all, SnapshotStep::None, {}},
      {"restore switching off remembers", Mode::Restore, {"relay_1", "relay_3"}, {"relay_2"}, std::nullopt,
       Action::Off, all, SnapshotStep::Remember, {"relay_1", "relay_3"}},
      {"restore off by hand remembers too", Mode::Restore, {"relay_2"}, {}, Action::Off, Action::Off, all,
       SnapshotStep::Remember, {"relay_2"}},
      {"restore brings back the snapshot", Mode::Restore, {}, {"relay_3", "gone_1", "relay_1"}, std::nullopt,
       Action::On, {"relay_1", "relay_3"}, SnapshotStep::RestoreKept, {}},
      {"restore without a snapshot", Mode::Restore, {}, {}, std::nullopt, Action::On, all, SnapshotStep::RestoreEmpty,
       {}},
      {"restore, snapshot's loads gone", Mode::Restore, {}, {"gone_1"}, std::nullopt, Action::On, all,
       SnapshotStep::RestoreGone, {}},
      {"restore on by hand ignores the snapshot", Mode::Restore, {}, {"relay_1"}, Action::On, Action::On, all,
       SnapshotStep::None, {}},
  };
  // A fresh master per case keeps one case's snapshot or mode from leaking into the next; `what`
  // labels any failure.
  for (const auto& c : cases) {
    config::Master master;
    master.Mode = c.mode;
    master.Snapshot = c.snapshot;
    FiringPlan plan = Decide(master, loads(c.on), c.requested);
    EXPECT_EQ(plan.action, c.action) << c.what;
    EXPECT_EQ(ids(plan.targets), c.targets) << c.what;
    EXPECT_EQ(plan.snapshot, c.step) << c.what;
    EXPECT_EQ(plan.remembered, c.remembered) << c.what;
  }
}

// Names must round-trip exactly, and parsing is strict: a capitalised "On", the mode word "toggle"
// and a digit are all refused.
TEST(Action, NamesRoundTripAndNothingElseParses) {
  for (Action a : {Action::On, Action::Off}) EXPECT_EQ(ParseAction(ActionName(a)), a);
  for (const char* text : {"", "On", "toggle", "1"}) EXPECT_FALSE(ParseAction(text)) << text;
}

}  // namespace
}  // namespace qzv::app
