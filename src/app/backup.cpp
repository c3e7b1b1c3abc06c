/*
 * Merges a backup over the current settings while keeping what belongs to this box.
 */
#include "app/backup.h"

namespace qzv::app {

config::Config restoredSettings(const config::Config& current, const config::Config& backup, bool takeWebAddr) {
  config::Config restored = backup.Clone();
  restored.Web = current.Web;
  if (!takeWebAddr) restored.WebAddr = current.WebAddr;
  bool sameBroker = backup.MQTT.Host == current.MQTT.Host && backup.MQTT.Login == current.MQTT.Login;
  // A changed host or login empties the password.
  restored.MQTT.Password = sameBroker ? current.MQTT.Password : "";
  return restored;
}

}  // namespace qzv::app
