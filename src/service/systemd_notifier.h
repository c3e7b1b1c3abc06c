// What the service tells systemd under Type=notify: ready, stopping, a status
// line, and the watchdog's keep-alive. Started by anything else (no
// NOTIFY_SOCKET in the environment) it sends nothing.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace qzv::service {

class SystemdNotifier {
 public:
  // Reads the environment once: NOTIFY_SOCKET, WATCHDOG_USEC, WATCHDOG_PID.
  SystemdNotifier();

  // Whether systemd listens for notifications at all.
  bool Listening() const { return listening_; }
  // How often systemd expects a keep-alive; nullopt without its watchdog.
  std::optional<std::chrono::microseconds> WatchdogInterval() const { return watchdog_; }

  void Ready() const;
  void Stopping() const;
  // The text `systemctl status` shows, kept to one line.
  void Status(const std::string& text) const;
  void WatchdogPing() const;

 private:
  void send(const std::string& state) const;

  bool listening_ = false;
  std::optional<std::chrono::microseconds> watchdog_;
};

}  // namespace qzv::service
