#include "devices/parser.h"

#include <algorithm>
#include <deque>
#include <initializer_list>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "common/json.h"
#include "common/text.h"

namespace qzv::devices {
namespace {

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAsciiAlnum(char c) { return isAsciiLetter(c) || (c >= '0' && c <= '9'); }
bool isOwnPartChar(char c) { return isAsciiAlnum(c) || c == '-'; }

// The type-name part of `id` when the whole of it matches
//   ^([A-Za-z][A-Za-z0-9]*)_([A-Za-z0-9\-]+)$
// Written out by hand: a regex match per object would cost more than the rest
// of the search.
std::optional<std::string_view> matchIDPattern(std::string_view id) {
  size_t underscore = id.find('_');
  if (underscore == std::string_view::npos || underscore == 0 || underscore + 1 == id.size()) return std::nullopt;
  std::string_view typeName = id.substr(0, underscore);
  std::string_view ownPart = id.substr(underscore + 1);
  if (!isAsciiLetter(typeName.front()) || !std::ranges::all_of(typeName, isAsciiAlnum) ||
      !std::ranges::all_of(ownPart, isOwnPartChar)) {
    return std::nullopt;
  }
  return typeName;
}

// A member's value as text when it is a string or a boolean ("True"/"False").
std::optional<std::string_view> acceptedText(const Json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>();
  if (value.is_boolean()) return PowerName(value.get<bool>() ? Power::On : Power::Off);
  return std::nullopt;
}

// The first of `keys` present in `object` with an accepted value. Members of
// any other kind are passed over; an empty string is accepted and ends the search.
std::optional<std::string_view> firstAccepted(const Json& object, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (auto member = object.find(key); member != object.end()) {
      if (auto text = acceptedText(*member)) return text;
    }
  }
  return std::nullopt;
}

// The device type of `typeName`: the user's, else the built-in one, else a
// controllable type named after the member the object has, Enabled before
// State. nullopt when none applies.
std::optional<TypeInfo> resolveType(const std::string& typeName, const Json& object,
                                    const std::map<std::string, TypeInfo>& userTypes) {
  if (auto user = userTypes.find(typeName); user != userTypes.end()) {
    TypeInfo type = user->second;
    if (type.Title.empty()) type.Title = typeName;
    if (type.Property.empty()) type.Property = "State";
    return type;
  }
  if (auto builtin = builtinTypes().find(typeName); builtin != builtinTypes().end()) return builtin->second;
  for (const char* property : {"Enabled", "State"}) {
    if (object.contains(property)) return TypeInfo{property, true, typeName};
  }
  return std::nullopt;
}

// The device described by `object`, whose identifier is `id`, or nullopt when
// the object is no device.
std::optional<Device> deviceFromObject(const Json& object, std::string_view id,
                                       const std::map<std::string, TypeInfo>& userTypes) {
  std::optional<std::string> typeName = SplitID(id);
  if (!typeName) return std::nullopt;
  std::optional<TypeInfo> type = resolveType(*typeName, object, userTypes);
  if (!type) return std::nullopt;
  std::optional<std::string_view> name = firstAccepted(object, {"Name", "name", "title", "Title"});
  std::optional<std::string_view> state = firstAccepted(object, {type->Property, UnicodeLower(type->Property)});
  return Device{
      .ID = std::string(id),
      .Name = std::string(name && !IsBlank(*name) ? *name : id),
      .Type = std::move(*typeName),
      .TypeTitle = std::move(type->Title),
      .Property = std::move(type->Property),
      .Controllable = type->Controllable,
      .State = state ? ParsePower(*state).value_or(Power::Unknown) : Power::Unknown,
      .UpdatedAt = std::nullopt,
  };
}

// Collects the devices of `root` in document order, each identifier once (the
// first met wins). Iterative, so that no nesting the reader accepts can
// exhaust a thread's stack. A deque, because it grows without moving or
// reallocating what it already holds: tens of thousands of records would
// otherwise be copied block to block several times.
std::deque<Device> walk(const Json& root, const std::map<std::string, TypeInfo>& userTypes) {
  std::deque<Device> devices;
  std::unordered_set<std::string_view> seen;  // views into the document
  std::vector<const Json*> pending{&root};
  while (!pending.empty()) {
    const Json& value = *pending.back();
    pending.pop_back();
    if (value.is_object()) {
      std::optional<std::string_view> id = firstAccepted(value, {"id", "Id", "ID"});
      if (id && !seen.contains(*id)) {
        if (auto device = deviceFromObject(value, *id, userTypes)) {
          seen.insert(*id);
          devices.push_back(std::move(*device));
        }
      }
    }
    if (value.is_structured()) {
      // Reversed, so that the first member or element is taken off next.
      for (auto child = value.rbegin(); child != value.rend(); ++child) {
        if (child->is_structured()) pending.push_back(&*child);
      }
    }
  }
  return devices;
}

}  // namespace

std::optional<std::string> SplitID(std::string_view id) {
  std::optional<std::string_view> typeName = matchIDPattern(TrimSpace(id));
  if (!typeName) return std::nullopt;
  return AsciiLower(*typeName);
}

Result<std::vector<Device>> Parse(std::string_view payload, const std::map<std::string, TypeInfo>& userTypes) {
  Result<Json> document = ParseJson(payload);
  if (!document) return std::unexpected(std::move(document.error()));
  std::deque<Device> found = walk(*document, userTypes);
  // Pointers are sorted, and each record moved once into its place.
  std::vector<Device*> order;
  order.reserve(found.size());
  for (Device& device : found) order.push_back(&device);
  std::ranges::stable_sort(order, [](const Device* a, const Device* b) {
    return std::tie(a->Type, a->Name, a->ID) < std::tie(b->Type, b->Name, b->ID);
  });
  std::vector<Device> devices;
  devices.reserve(found.size());
  for (Device* device : order) devices.push_back(std::move(*device));
  return devices;
}

}  // namespace qzv::devices
