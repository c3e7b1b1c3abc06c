#include "devices/parser.h"

#include <algorithm>
#include <initializer_list>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/json_sax.h"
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

// The members of one object that a device may be read from: for each key
// that matters, its value as text when it is a string or a boolean
// ("True"/"False"), else nullopt. A repeated key counts by its last value, as
// in a document tree.
class Members {
 public:
  void Add(std::string key, std::optional<std::string> text) { members_.emplace_back(std::move(key), std::move(text)); }

  bool Has(std::string_view key) const { return find(key) != nullptr; }

  // The first of `keys` present with an accepted value. Members of any other
  // kind are passed over; an empty string is accepted and ends the search.
  std::optional<std::string_view> FirstAccepted(std::initializer_list<std::string_view> keys) const {
    for (std::string_view key : keys) {
      if (const auto* member = find(key); member && member->second) return *member->second;
    }
    return std::nullopt;
  }

 private:
  const std::pair<std::string, std::optional<std::string>>* find(std::string_view key) const {
    for (auto member = members_.rbegin(); member != members_.rend(); ++member) {
      if (member->first == key) return &*member;
    }
    return nullptr;
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> members_;
};

// The device type of `typeName`: the user's, else the built-in one, else a
// controllable type named after the member the object has, Enabled before
// State. nullopt when none applies.
std::optional<TypeInfo> resolveType(const std::string& typeName, const Members& object,
                                    const std::map<std::string, TypeInfo>& userTypes) {
  if (auto user = userTypes.find(typeName); user != userTypes.end()) {
    TypeInfo type = user->second;
    if (type.Title.empty()) type.Title = typeName;
    if (type.Property.empty()) type.Property = "State";
    return type;
  }
  if (auto builtin = builtinTypes().find(typeName); builtin != builtinTypes().end()) return builtin->second;
  for (const char* property : {"Enabled", "State"}) {
    if (object.Has(property)) return TypeInfo{property, true, typeName};
  }
  return std::nullopt;
}

// The device an object with `members` describes, or nullopt when it is no device.
std::optional<Device> deviceFromObject(const Members& object, const std::map<std::string, TypeInfo>& userTypes) {
  std::optional<std::string_view> id = object.FirstAccepted({"id", "Id", "ID"});
  if (!id) return std::nullopt;
  std::optional<std::string> typeName = SplitID(*id);
  if (!typeName) return std::nullopt;
  std::optional<TypeInfo> type = resolveType(*typeName, object, userTypes);
  if (!type) return std::nullopt;
  std::optional<std::string_view> name = object.FirstAccepted({"Name", "name", "title", "Title"});
  std::optional<std::string_view> state = object.FirstAccepted({type->Property, UnicodeLower(type->Property)});
  return Device{
      .ID = std::string(*id),
      .Name = std::string(name && !IsBlank(*name) ? *name : *id),
      .Type = std::move(*typeName),
      .TypeTitle = std::move(type->Title),
      .Property = std::move(type->Property),
      .Controllable = type->Controllable,
      .State = state ? ParsePower(*state).value_or(Power::Unknown) : Power::Unknown,
      .UpdatedAt = std::nullopt,
  };
}

// The keys a device may be read from: its identifier, name and state
// properties of every type known, and the two that name a type's property.
std::unordered_set<std::string> keysThatMatter(const std::map<std::string, TypeInfo>& userTypes) {
  std::unordered_set<std::string> keys = {"id", "Id", "ID", "Name", "name", "title", "Title", "Enabled", "State"};
  for (const auto* types : {&builtinTypes(), &userTypes}) {
    for (const auto& [name, type] : *types) {
      std::string property = type.Property.empty() ? "State" : type.Property;
      keys.insert(UnicodeLower(property));
      keys.insert(std::move(property));
    }
  }
  return keys;
}

// Takes the reader's events and collects the device of every object, at any
// depth, in a single pass without a document tree: an object's own members
// are kept only while it is open, and only those a device may be read from.
class DeviceCollector {
 public:
  using string_t = Json::string_t;

  explicit DeviceCollector(const std::map<std::string, TypeInfo>& userTypes)
      : userTypes_(userTypes), keys_(keysThatMatter(userTypes)) {}

  bool null() { return member(std::nullopt); }
  bool boolean(bool v) { return member(std::string(PowerName(v ? Power::On : Power::Off))); }
  bool number_integer(Json::number_integer_t) { return member(std::nullopt); }
  bool number_unsigned(Json::number_unsigned_t) { return member(std::nullopt); }
  bool number_float(Json::number_float_t, const string_t&) { return member(std::nullopt); }
  bool string(string_t& v) { return member(std::move(v)); }
  bool binary(Json::binary_t&) { return member(std::nullopt); }
  bool key(string_t& k) {
    open_.back().key = keys_.contains(k) ? std::optional(std::move(k)) : std::nullopt;
    return true;
  }
  bool start_object(std::size_t) {
    member(std::nullopt);
    open_.push_back({.isObject = true, .position = objects_++, .key = std::nullopt, .members = {}});
    return true;
  }
  bool end_object() {
    if (auto device = deviceFromObject(open_.back().members, userTypes_)) {
      found_.push_back(std::move(*device));
      positions_.push_back(open_.back().position);
    }
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    member(std::nullopt);
    open_.push_back({.isObject = false, .position = 0, .key = std::nullopt, .members = {}});
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }

  // The devices found, in the order their objects ended, and the position of
  // each one's object in document order (parents before their members).
  std::vector<Device>& found() { return found_; }
  const std::vector<size_t>& positions() const { return positions_; }

 private:
  struct Open {
    bool isObject;
    size_t position;
    std::optional<std::string> key;  // the member being read, when it matters
    Members members;
  };

  // A value arrived: a member of the innermost open object, an element of an
  // array, or the document itself.
  bool member(std::optional<std::string> text) {
    if (open_.empty() || !open_.back().isObject || !open_.back().key) return true;
    Open& object = open_.back();
    object.members.Add(std::move(*object.key), std::move(text));
    object.key.reset();
    return true;
  }

  const std::map<std::string, TypeInfo>& userTypes_;
  const std::unordered_set<std::string> keys_;
  std::vector<Open> open_;
  size_t objects_ = 0;
  std::vector<Device> found_;
  std::vector<size_t> positions_;
};

// Keeps each identifier once: the device of the object met first in
// document order (`positions`). In place, so that tens of thousands of
// records never stand in two lists at once.
void keepFirstOfEachID(std::vector<Device>& found, const std::vector<size_t>& positions) {
  std::vector<bool> keep(found.size(), false);
  {
    std::unordered_map<std::string_view, size_t> first;  // views into `found`
    first.reserve(found.size());
    for (size_t i = 0; i < found.size(); ++i) {
      auto [kept, added] = first.try_emplace(found[i].ID, i);
      if (!added && positions[i] < positions[kept->second]) kept->second = i;
    }
    for (const auto& [id, index] : first) keep[index] = true;
  }  // the views end before anything moves
  size_t kept = 0;
  for (size_t i = 0; i < found.size(); ++i) {
    if (!keep[i]) continue;
    if (kept != i) found[kept] = std::move(found[i]);
    ++kept;
  }
  found.resize(kept);
}

}  // namespace

std::optional<std::string> SplitID(std::string_view id) {
  std::optional<std::string_view> typeName = matchIDPattern(TrimSpace(id));
  if (!typeName) return std::nullopt;
  return AsciiLower(*typeName);
}

Result<std::vector<Device>> Parse(std::string_view payload, const std::map<std::string, TypeInfo>& userTypes) {
  DeviceCollector collector(userTypes);
  if (auto read = SaxParseJson(payload, collector); !read) return std::unexpected(std::move(read.error()));
  std::vector<Device> devices = std::move(collector.found());
  keepFirstOfEachID(devices, collector.positions());
  std::ranges::sort(devices, [](const Device& a, const Device& b) {
    return std::tie(a.Type, a.Name, a.ID) < std::tie(b.Type, b.Name, b.ID);
  });
  return devices;
}

}  // namespace qzv::devices
