// A stand-in for a slow SD card, preloaded into the service by
// restore_write_bench: every fsync takes QZV_FSYNC_DELAY_MS milliseconds more
// before it does the real one.
#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const auto real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
  static const long delayMs = [] {
    const char* text = std::getenv("QZV_FSYNC_DELAY_MS");
    return text ? std::strtol(text, nullptr, 10) : 0L;
  }();
  std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  return real(fd);
}
