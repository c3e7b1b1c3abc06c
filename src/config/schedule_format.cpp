/*
 * Converts a master's schedule between ScheduleEntry values and JSON. scheduleFromJson walks the
 * array, hands each element to readEntry with a path such as "<path>schedule[2]", and stops at the
 * first bad entry. readEntry reads the fields through JsonFields, then checks time, days and
 * action in that order. scheduleToJson writes every field back, with the minute as HH:MM from
 * MinuteText.
 */
#include "config/schedule_format.h"

#include <fmt/format.h>

#include "common/json_fields.h"

namespace qzv::config {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

Error wrong(const std::string& field, std::string_view expected) {
  return Error{fmt::format("поле «{}»: ожидается {}", field, expected)};
}

std::optional<std::vector<int32_t>> readDays(const Json* days) {
  std::vector<int32_t> out;
  // An absent or null days member is an empty list; listed days keep their order and duplicates.
  if (days == nullptr || days->is_null()) return out;
  if (!days->is_array()) return std::nullopt;
  for (const Json& day : *days) {
    if (!day.is_number_integer() || day < 1 || day > 7) return std::nullopt;
    out.push_back(day.get<int32_t>());
  }
  return out;
}

Result<ScheduleEntry> readEntry(const Json& object, const std::string& name) {
  if (!object.is_object()) return std::unexpected(wrong(name, "объект"));
  JsonFields f(object, name + ".");
  ScheduleEntry entry;
  std::string at;
  f.Get("at", at);
  f.Get("action", entry.Action);
  // Errors reported by JsonFields come before any check of the values themselves.
  if (auto read = f.Done(); !read) return std::unexpected(read.error());
  auto minute = ParseMinute(at);
  if (!minute) return std::unexpected(wrong(name + ".at", "время ЧЧ:ММ от 00:00 до 23:59"));
  entry.Minute = *minute;
  auto days = readDays(f.Find("days"));
  if (!days) return std::unexpected(wrong(name + ".days", "массив дней недели от 1 (пн) до 7 (вс)"));
  entry.Days = std::move(*days);
  if (entry.Action != "" && entry.Action != "on" && entry.Action != "off") {
    return std::unexpected(wrong(name + ".action", "«on», «off» или пустая строка (по режиму)"));
  }
  return entry;
}

}  // namespace

// For example, 75 gives "01:15".
std::string MinuteText(int32_t minute) { return fmt::format("{:02}:{:02}", minute / 60, minute % 60); }

std::optional<int32_t> ParseMinute(std::string_view text) {
  if (text.size() != 5 || text[2] != ':') return std::nullopt;
  for (size_t i : {0, 1, 3, 4}) {
    if (!isDigit(text[i])) return std::nullopt;
  }
  int32_t hour = (text[0] - '0') * 10 + (text[1] - '0');
  int32_t minute = (text[3] - '0') * 10 + (text[4] - '0');
  // Example: "07:05" gives 7*60+5 = 425; "24:00" is refused here and "7:05" earlier by its length.
  if (hour > 23 || minute > 59) return std::nullopt;
  return hour * 60 + minute;
}

Json scheduleToJson(const std::vector<ScheduleEntry>& schedule) {
  Json list = Json::array();
  for (const auto& entry : schedule) {
    list.push_back(Json{{"at", MinuteText(entry.Minute)}, {"days", entry.Days}, {"action", entry.Action}});
  }
  return list;
}

Result<std::vector<ScheduleEntry>> scheduleFromJson(const Json* value, const std::string& path) {
  std::vector<ScheduleEntry> schedule;
  // An absent or null member is an empty schedule, not an error.
  if (value == nullptr || value->is_null()) return schedule;
  if (!value->is_array()) return std::unexpected(wrong(path + "schedule", "массив"));
  for (size_t i = 0; i < value->size(); ++i) {
    // `path` is joined without a separator, so "masters[0]." yields "masters[0].schedule[2]".
    auto entry = readEntry((*value)[i], fmt::format("{}schedule[{}]", path, i));
    if (!entry) return std::unexpected(entry.error());
    schedule.push_back(std::move(*entry));
  }
  return schedule;
}

}  // namespace qzv::config
