// Parse of controller descriptions of 1,000 to 50,000 devices next to a bare
// parse of the same bytes by the JSON library, and the state rule.
#include <string>

#include <benchmark/benchmark.h>

#include "common/json.h"
#include "description.h"
#include "devices/parser.h"

namespace qzv::devices {
namespace {

void BM_Parse(benchmark::State& state) {
  std::string payload = bench::ControllerDescription(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto devices = Parse(payload, {});
    benchmark::DoNotOptimize(devices);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_Parse)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// The yardstick: the JSON library alone building its document from the same bytes.
void BM_BareParse(benchmark::State& state) {
  std::string payload = bench::ControllerDescription(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto document = nlohmann::json::parse(payload);
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_BareParse)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_ParsePower(benchmark::State& state) {
  const char* payloads[] = {"1", "false", " ON\r\n", "yes", "23.5"};
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ParsePower(payloads[i++ % 5]));
  }
}
BENCHMARK(BM_ParsePower);

}  // namespace
}  // namespace qzv::devices
