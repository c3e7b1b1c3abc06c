// Fan-out: state changes published as the controller does, and the delay
// from each publication to its `device` event at every open event stream.
#pragma once

#include <memory>
#include <vector>

#include "support/event_stream.h"
#include "support/report.h"
#include "support/rig.h"

namespace qzv::bench {

struct FanoutFigures {
  int expected = 0;  // changes × streams
  int received = 0;
  std::vector<double> delaysMs;  // of all streams together
  double worstStreamP99Ms = 0;
  double serviceCpuShare = 0;  // of one core, from the first publication to the last event

  int lost() const { return expected - received; }
};

// Turns relay_1 … relay_<changes> on, one every `period`, each state
// published retained at QoS 1, then waits up to 3 s for every stream to
// receive every change. The rig's service must list those relays, off.
FanoutFigures MeasureFanout(Rig& rig, const std::vector<std::unique_ptr<EventStream>>& streams, int changes,
                            Clock::duration period);

}  // namespace qzv::bench
