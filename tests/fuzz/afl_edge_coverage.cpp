// Edge coverage for AFL++ from gcc's own instrumentation. With
// -fsanitize-coverage=trace-pc gcc calls this at the start of every basic
// block; like AFL's classic instrumentation it counts the edge from the
// previous block to this one in AFL++'s shared map. This lets plain g++ build
// a persistent-mode target on AFL++'s runtime: Debian's afl-gcc-fast plugin
// was built against an earlier gcc 12 package and refuses to load, and
// afl-g++'s assembler instrumentation forks a process per input, which is
// about a hundred times slower here.
#include <cstdint>

extern "C" {

extern unsigned char* __afl_area_ptr;       // AFL++'s map of 65536 edge counters
extern __thread uint16_t __afl_prev_loc[];  // reset by AFL++ before each input

__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_pc() {
  auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  auto block = static_cast<uint16_t>((pc * 0x9E3779B97F4A7C15ull) >> 48);  // spreads addresses over the map
  __afl_area_ptr[block ^ __afl_prev_loc[0]]++;
  // Halved so that the edges A->B and B->A, and A->A, count apart.
  __afl_prev_loc[0] = block >> 1;
}

}  // extern "C"
