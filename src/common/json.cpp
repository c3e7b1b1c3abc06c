#include "common/json.h"

#include <cstddef>

namespace qzv {
namespace {

// Builds the document like nlohmann's own DOM parser, but refuses nesting
// deeper than kMaxJsonDepth and keeps the reader's message instead of throwing.
class DepthLimitedDom {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit DepthLimitedDom(Json& result) : dom_(result, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return dom_.number_float(v, s); }
  bool string(string_t& v) { return dom_.string(v); }
  bool binary(binary_t& v) { return dom_.binary(v); }
  bool key(string_t& v) { return dom_.key(v); }
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  bool end_object() { --depth_; return dom_.end_object(); }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() { --depth_; return dom_.end_array(); }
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

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  int depth_ = 0;
  std::string error_;
};

Result<Json> parse(std::string_view text, bool wholeText) {
  Json result;
  DepthLimitedDom sax(result);
  bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, wholeText);
  if (!ok) {
    return Fail("некорректный JSON: " + (sax.error().empty() ? std::string("ошибка разбора") : sax.error()));
  }
  return result;
}

}  // namespace

Result<Json> ParseJson(std::string_view text) { return parse(text, true); }

Result<Json> ParseFirstJsonValue(std::string_view text) { return parse(text, false); }

std::string DumpJson(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::string EscapeHtmlChars(std::string_view dumped) {
  std::string out;
  out.reserve(dumped.size());
  for (char c : dumped) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace qzv
