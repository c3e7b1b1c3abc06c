// Emit of one "device" event to 0, 1 and 50 subscribers.
#include <vector>

#include <benchmark/benchmark.h>

#include "app/hub.h"

namespace qzv::app {
namespace {

using namespace std::chrono_literals;

void BM_Emit(benchmark::State& state) {
  Hub hub;
  std::vector<Hub::Subscription> subs;
  for (int i = 0; i < state.range(0); ++i) subs.push_back(hub.Subscribe());
  const Json device = {{"id", "switch_12"},  {"name", "Светильник коридора №12"},
                       {"type", "switch"},   {"typeTitle", "Выключатель"},
                       {"property", "State"}, {"controllable", true},
                       {"state", "True"},    {"updatedAt", "2026-08-29T13:48:26.123+03:00"}};
  std::shared_ptr<const std::string> event;
  int sinceDrain = 0;
  for (auto _ : state) {
    hub.Emit(EventType::Device, device);
    // Readers keep up, as open event streams do: empty the queues, untimed,
    // before they fill and Emit starts dropping.
    if (++sinceDrain == static_cast<int>(EventQueue::kCapacity)) {
      state.PauseTiming();
      for (auto& sub : subs) {
        while (sub.queue->Pop(event, 0ms) == EventQueue::WaitResult::Event) {
        }
      }
      sinceDrain = 0;
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_Emit)->Arg(0)->Arg(1)->Arg(50);

}  // namespace
}  // namespace qzv::app
