/*
 * Reads JSON members into typed fields with case-insensitive lookup and keeps only the first type
 * error. Every Get goes through readable, which finds nothing once an error is held, so later
 * reads leave their fields untouched and the caller checks Done once at the end.
 */
#include "common/json_fields.h"

#include <limits>

#include "common/text.h"

namespace qzv {

const Json* JsonFields::Find(std::string_view key) const {
  const Json* found = nullptr;
  std::string wanted = AsciiLower(key);
  // Scans every member instead of stopping at the first match, so of "Host" and "host" the later
  // one wins.
  for (const auto& [name, value] : object_.items()) {
    if (AsciiLower(name) == wanted) found = &value;
  }
  return found;
}

const Json* JsonFields::readable(std::string_view key) const {
  if (error_) return nullptr;
  const Json* v = Find(key);
  return v && !v->is_null() ? v : nullptr;
}

void JsonFields::WrongType(std::string_view key, std::string_view expected) {
  if (!error_) error_ = Error{"поле «" + path_ + std::string(key) + "»: ожидается " + std::string(expected)};
}

void JsonFields::Get(std::string_view key, std::string& out) {
  const Json* v = readable(key);
  if (!v) return;
  if (!v->is_string()) return WrongType(key, "строка");
  out = v->get<std::string>();
}

void JsonFields::Get(std::string_view key, int32_t& out) {
  const Json* v = readable(key);
  if (!v) return;
  constexpr auto lo = std::numeric_limits<int32_t>::min();
  constexpr auto hi = std::numeric_limits<int32_t>::max();
  // The bounds are compared on the JSON number before narrowing, so 3000000000 is refused rather
  // than wrapped; a fraction fails is_number_integer.
  if (!v->is_number_integer() || *v < lo || *v > hi) {
    return WrongType(key, "целое число от -2147483648 до 2147483647");
  }
  out = static_cast<int32_t>(v->get<int64_t>());
}

void JsonFields::Get(std::string_view key, bool& out) {
  const Json* v = readable(key);
  if (!v) return;
  if (!v->is_boolean()) return WrongType(key, "true или false");
  out = v->get<bool>();
}

void JsonFields::Get(std::string_view key, std::vector<std::string>& out) {
  const Json* v = readable(key);
  if (!v) return;
  if (!v->is_array()) return WrongType(key, "массив строк");
  std::vector<std::string> items;
  for (const Json& item : *v) {
    // Null items become empty strings; any other non-string item refuses the whole array.
    if (!item.is_null() && !item.is_string()) return WrongType(key, "массив строк");
    items.push_back(item.is_null() ? std::string() : item.get<std::string>());
  }
  // Assigned only after every item passed, so a refused array leaves out as it was.
  out = std::move(items);
}

}  // namespace qzv
