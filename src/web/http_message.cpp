/*
 * Headers are looked up ignoring ASCII case through HeaderNameLess, the ordering of the Headers
 * map; Param scans the raw query string, and SetHeader replaces any field of the same name.
 */
#include "web/http_message.h"

#include <algorithm>

namespace qzv::web {
namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string firstValue(const Headers& fields, std::string_view name) {
  auto it = fields.find(name);
  // A missing header reads as an empty string, the same as one sent empty.
  return it == fields.end() ? std::string() : it->second;
}

}  // namespace

bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return lowerAscii(x) < lowerAscii(y); });
}

std::string Request::Header(std::string_view name) const { return firstValue(Fields, name); }

std::string Request::Param(std::string_view name) const {
  std::string_view rest = Query;
  while (!rest.empty()) {
    std::string_view pair = rest.substr(0, rest.find('&'));
    rest.remove_prefix(std::min(rest.size(), pair.size() + 1));
    // Names match exactly: for "a=1&ab=2", Param("ab") skips "a=1" and returns "2"; a bare "ab"
    // without '=' never matches, and the value is not %-decoded.
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      return std::string(pair.substr(name.size() + 1));
    }
  }
  return "";
}

void Response::SetHeader(const std::string& name, const std::string& value) {
  Fields.erase(name);
  Fields.emplace(name, value);
}

void Response::SetContent(std::string body, const std::string& contentType) {
  Body = std::move(body);
  SetHeader("Content-Type", contentType);
}

std::string Response::Header(std::string_view name) const { return firstValue(Fields, name); }

}  // namespace qzv::web
