/*
 * Holds the fixed table of built-in device types, giving each its state property, whether it is
 * controllable, and its display title.
 */
#include "devices/types.h"

namespace qzv::devices {

const std::map<std::string, TypeInfo>& builtinTypes() {
  // A function-local static: it is built on the first call, and C++ runs that initialisation once
  // even when calls overlap.
  static const std::map<std::string, TypeInfo> types = {
      {"switch", {"State", true, "Выключатель"}},
      {"relay", {"State", true, "Реле"}},
      {"discrete", {"State", false, "Дискретный вход"}},
      {"pwm", {"Enabled", true, "ШИМ"}},
      {"dimmer", {"Enabled", true, "Диммер"}},
      {"daligroup", {"Enabled", true, "DALI-группа"}},
  };
  return types;
}

}  // namespace qzv::devices
