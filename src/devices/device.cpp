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

namespace {

void appendDevice(std::string& out, const Device& d) {
  // Written as text rather than through a document tree: encoding a list of
  // thousands of devices through the tree cost as much as parsing the
  // description they came from.
  out += R"({"id":)";
  AppendJsonString(out, d.ID);
  out += R"(,"name":)";
  AppendJsonString(out, d.Name);
  out += R"(,"type":)";
  AppendJsonString(out, d.Type);
  out += R"(,"typeTitle":)";
  AppendJsonString(out, d.TypeTitle);
  out += R"(,"property":)";
  AppendJsonString(out, d.Property);
  out += d.Controllable ? R"(,"controllable":true,"state":)" : R"(,"controllable":false,"state":)";
  AppendJsonString(out, PowerName(d.State));
  out += R"(,"updatedAt":)";
  AppendJsonString(out, d.UpdatedAt ? FormatRfc3339(*d.UpdatedAt, true) : "0001-01-01T00:00:00Z");
  out += '}';
}

}  // namespace

std::string EncodeDevice(const Device& d) {
  std::string out;
  appendDevice(out, d);
  return out;
}

std::string EncodeDevices(const std::vector<Device>& devices) {
  std::string out = "[";
  for (const Device& d : devices) {
    if (out.size() > 1) out += ',';
    appendDevice(out, d);
  }
  out += ']';
  return out;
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
