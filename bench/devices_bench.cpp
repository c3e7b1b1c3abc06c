// Parse of controller descriptions of 1,000 to 50,000 devices next to a bare
// parse of the same bytes by the JSON library, and the state rule.
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "common/json.h"
#include "devices/parser.h"

namespace qzv::devices {
namespace {

// A description laid out as a controller might: floors holding rooms holding
// device groups, devices of every built-in type and of types in no table,
// Cyrillic names under varying keys, and objects that are no devices.
std::string description(int devices) {
  static const char* const kinds[] = {
      R"({{"id":"switch_{0}","Name":"Светильник коридора №{0}","State":true,"Mode":1}})",
      R"({{"Id":"relay_{0}","name":"Реле вентиляции {0}","State":"0"}})",
      R"({{"id":"discrete_{0}","title":"Датчик двери {0}","State":"1","Inverted":false}})",
      R"({{"ID":"pwm_{0}","Title":"Подсветка {0}","Enabled":"on","Level":40}})",
      R"({{"id":"dimmer_{0}","Name":"Люстра {0}","Enabled":true,"Brightness":{{"value":75,"min":0,"max":100}}}})",
      R"({{"id":"daligroup_{0}","Name":"DALI группа {0}","Enabled":"off","Members":[1,2,3]}})",
      R"({{"id":"fan_{0}","name":"Вытяжка {0}","Enabled":"1"}})",
      R"({{"id":"Switch_{0}","Name":"Выключатель {0}","state":"OFF","Meta":{{"group":[{{"x":1}}]}}}})",
  };
  std::string out = R"({"controller":{"name":"Контроллер здания","firmware":"2.4.1","uptime":123456},"floors":[)";
  int made = 0;
  for (int floor = 0; made < devices; ++floor) {
    out += fmt::format(R"({}{{"title":"Этаж {}","rooms":[)", floor ? "," : "", floor + 1);
    for (int room = 0; room < 20 && made < devices; ++room) {
      out += fmt::format(R"({}{{"name":"Помещение {}","sensors":[{{"id":"sensor_{}","value":21.5}}],"groups":{{"light":[)",
                         room ? "," : "", room + 1, made);
      for (int i = 0; i < 10 && made < devices; ++i, ++made) {
        out += (i ? "," : "") + fmt::format(fmt::runtime(kinds[made % 8]), made);
      }
      out += "]}}";
    }
    out += "]}";
  }
  return out + "]}";
}

void BM_Parse(benchmark::State& state) {
  std::string payload = description(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto devices = Parse(payload, {});
    benchmark::DoNotOptimize(devices);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_Parse)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// The yardstick: the JSON library alone building its document from the same bytes.
void BM_BareParse(benchmark::State& state) {
  std::string payload = description(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto document = nlohmann::json::parse(payload);
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_BareParse)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_NormalizeValue(benchmark::State& state) {
  const char* payloads[] = {"1", "false", " ON\r\n", "yes", "23.5"};
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(normalizeValue(payloads[i++ % 5]));
  }
}
BENCHMARK(BM_NormalizeValue);

}  // namespace
}  // namespace qzv::devices
