#include "devices/device.h"

#include "common/text.h"

namespace qzv::devices {

std::string_view PowerName(Power power) {
  switch (power) {
    case Power::On:
      return "True";
    case Power::Off:
      return "False";
    case Power::Unknown:
      return "";
  }
  return "";
}

void to_json(Json& j, const Device& d) {
  // Member by member: a brace list builds each member as a two-element array
  // first and copies it, which made encoding a list of thousands of devices
  // cost more than parsing the description they came from.
  j = Json::object();
  j["id"] = d.ID;
  j["name"] = d.Name;
  j["type"] = d.Type;
  j["typeTitle"] = d.TypeTitle;
  j["property"] = d.Property;
  j["controllable"] = d.Controllable;
  j["state"] = PowerName(d.State);
  j["updatedAt"] = d.UpdatedAt ? FormatRfc3339(*d.UpdatedAt, true) : "0001-01-01T00:00:00Z";
}

std::optional<Power> ParsePower(std::string_view payload) {
  std::string_view trimmed = TrimSpace(payload);
  if (trimmed.size() > std::string_view("false").size()) return std::nullopt;
  // Lowering ASCII letters is enough: no other character lowers to a letter of
  // these six words under Unicode case mapping.
  std::string word = AsciiLower(trimmed);
  if (word == "1" || word == "on" || word == "true") return Power::On;
  if (word == "0" || word == "off" || word == "false") return Power::Off;
  return std::nullopt;
}

}  // namespace qzv::devices
