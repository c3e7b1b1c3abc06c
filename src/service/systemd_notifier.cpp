#include "service/systemd_notifier.h"

#include <cstdint>
#include <cstdlib>

#include <systemd/sd-daemon.h>

#include "common/text.h"

namespace qzv::service {

SystemdNotifier::SystemdNotifier() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  listening_ = socket != nullptr && *socket != '\0';
  uint64_t usec = 0;
  if (listening_ && sd_watchdog_enabled(0, &usec) > 0 && usec > 0) watchdog_ = std::chrono::microseconds(usec);
}

void SystemdNotifier::Ready() const { send("READY=1"); }

void SystemdNotifier::Stopping() const { send("STOPPING=1"); }

// A line break would start another assignment, and the text may carry a
// broker's own words.
void SystemdNotifier::Status(const std::string& text) const { send("STATUS=" + OneLine(text)); }

void SystemdNotifier::WatchdogPing() const { send("WATCHDOG=1"); }

// A notification that cannot be sent changes nothing for the service itself:
// systemd then acts on what it is missing (no READY, no keep-alive).
void SystemdNotifier::send(const std::string& state) const {
  if (listening_) sd_notify(0, state.c_str());
}

}  // namespace qzv::service
