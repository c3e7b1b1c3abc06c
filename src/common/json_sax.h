// Reading a JSON document event by event (nlohmann's SAX interface), under
// the same depth limit and with the same error texts as ParseJson, for
// readers that want their own records rather than a document tree.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/json.h"

namespace qzv {
namespace json_detail {

// Passes every event on to `Handler` and refuses nesting deeper than
// kMaxJsonDepth, keeping the reader's message instead of throwing.
template <typename Handler>
class DepthLimited {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit DepthLimited(Handler& handler) : handler_(handler) {}

  bool null() { return handler_.null(); }
  bool boolean(bool v) { return handler_.boolean(v); }
  bool number_integer(number_integer_t v) { return handler_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return handler_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return handler_.number_float(v, s); }
  bool string(string_t& v) { return handler_.string(v); }
  bool binary(binary_t& v) { return handler_.binary(v); }
  bool key(string_t& v) { return handler_.key(v); }
  bool start_object(std::size_t n) { return enter() && handler_.start_object(n); }
  bool end_object() {
    --depth_;
    return handler_.end_object();
  }
  bool start_array(std::size_t n) { return enter() && handler_.start_array(n); }
  bool end_array() {
    --depth_;
    return handler_.end_array();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    // The library prefixes "[json.exception.parse_error.101] "; the rest is the useful part.
    if (auto pos = error_.find("] "); error_.starts_with("[json.exception") && pos != std::string::npos) {
      error_.erase(0, pos + 2);
    }
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool enter() {
    if (++depth_ > kMaxJsonDepth) {
      error_ = "вложенность глубже " + std::to_string(kMaxJsonDepth) + " уровней";
      return false;
    }
    return true;
  }

  Handler& handler_;
  int depth_ = 0;
  std::string error_;
};

}  // namespace json_detail

// Feeds the JSON document of `text` to `handler`; with `wholeText` anything
// after it is an error, otherwise it is ignored. Errors read
// "некорректный JSON: <detail>", as those of ParseJson.
template <typename Handler>
Result<void> SaxParseJson(std::string_view text, Handler& handler, bool wholeText = true) {
  json_detail::DepthLimited<Handler> limited(handler);
  if (!Json::sax_parse(text.begin(), text.end(), &limited, nlohmann::detail::input_format_t::json, wholeText)) {
    return Fail("некорректный JSON: " + (limited.error().empty() ? std::string("ошибка разбора") : limited.error()));
  }
  return {};
}

}  // namespace qzv
