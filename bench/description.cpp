/*
 * Builds one controller description as a single JSON string: a fixed controller header, then
 * floors of up to 20 rooms, each room with one sensor and a light group of up to 10 devices, until
 * `devices` devices are written. Devices take turns through eight object templates by their
 * running index. With `devices` of 0 or less no floor is opened and the result is the header with
 * an empty floors array.
 */
#include "description.h"

#include <fmt/format.h>

namespace qzv::bench {

std::string ControllerDescription(int devices) {
  // Each template is formatted at run time with the device index as {0}; the doubled braces come
  // out as literal JSON braces.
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
  // A floor holds up to 200 devices (20 rooms of 10), so 25 devices give one floor whose rooms
  // hold 10, 10 and 5.
  for (int floor = 0; made < devices; ++floor) {
    out += fmt::format(R"({}{{"title":"Этаж {}","rooms":[)", floor ? "," : "", floor + 1);
    for (int room = 0; room < 20 && made < devices; ++room) {
      out += fmt::format(R"({}{{"name":"Помещение {}","sensors":[{{"id":"sensor_{}","value":21.5}}],"groups":{{"light":[)",
                         room ? "," : "", room + 1, made);
      for (int i = 0; i < 10 && made < devices; ++i, ++made) {
        // The index picks the template modulo 8, so device 9 becomes relay_9 under the second
        // template.
        out += (i ? "," : "") + fmt::format(fmt::runtime(kinds[made % 8]), made);
      }
      // Closes the light array, the groups object and the room object.
      out += "]}}";
    }
    out += "]}";
  }
  // Closes the floors array and the outer object opened by the header.
  return out + "]}";
}

}  // namespace qzv::bench
