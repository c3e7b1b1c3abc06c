#include "web/request_body.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "common/text.h"

namespace qzv::web {
namespace {

constexpr size_t kMaxLineBytes = 4096;

// The declared Content-Length: 0 when there is none, nullopt when it is not
// a plain decimal number.
std::optional<uint64_t> declaredLength(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return 0;
  std::string text = req.get_header_value("Content-Length");
  uint64_t length = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return length;
}

// Appends up to `n` bytes to `out`; false when the stream ends or stalls first.
bool readExactly(httplib::Stream& stream, size_t n, std::string& out) {
  char chunk[4096];
  while (n > 0) {
    ssize_t got = stream.read(chunk, std::min(n, sizeof chunk));
    if (got <= 0) return false;
    out.append(chunk, static_cast<size_t>(got));
    n -= static_cast<size_t>(got);
  }
  return true;
}

// One line without its CRLF; false when it does not end within kMaxLineBytes.
bool readLine(httplib::Stream& stream, std::string& line) {
  line.clear();
  char c;
  while (line.size() < kMaxLineBytes) {
    if (stream.read(&c, 1) != 1) return false;
    if (c == '\n') {
      if (line.ends_with('\r')) line.pop_back();
      return true;
    }
    line += c;
  }
  return false;
}

// The chunked coding: hexadecimal sizes (extensions ignored), each chunk
// followed by CRLF, a zero size, then trailer lines up to an empty one.
bool readChunked(httplib::Stream& stream, std::string& body) {
  std::string line;
  for (;;) {
    if (!readLine(stream, line)) return false;
    uint64_t size = 0;
    std::string_view digits = std::string_view(line).substr(0, line.find(';'));
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
    if (digits.empty() || ec != std::errc() || !IsBlank(std::string_view(end, digits.data() + digits.size()))) {
      return false;
    }
    if (size == 0) break;
    if (size > kMaxBodyBytes - body.size()) {
      readExactly(stream, kMaxBodyBytes - body.size() + 1, body);
      return false;
    }
    if (!readExactly(stream, size, body) || !readLine(stream, line) || !line.empty()) return false;
  }
  do {
    if (!readLine(stream, line)) return false;
  } while (!line.empty());
  return true;
}

}  // namespace

bool ReadBody(httplib::Stream& stream, httplib::Request& req) {
  // Answered here, before the body, rather than by httplib after it.
  bool expectsContinue = AsciiLower(req.get_header_value("Expect")) == "100-continue";
  req.headers.erase("Expect");

  std::optional<uint64_t> length = declaredLength(req);
  std::string coding = AsciiLower(req.get_header_value("Transfer-Encoding"));
  if (!length || (!coding.empty() && coding != "chunked")) return false;
  bool chunked = coding == "chunked";
  if (!chunked && *length == 0) return true;
  if (!chunked && *length > kMaxBodyBytes) return false;
  if (expectsContinue && stream.write("HTTP/1.1 100 Continue\r\n\r\n") < 0) return false;
  return chunked ? readChunked(stream, req.body) : readExactly(stream, *length, req.body);
}

bool BodyTooLarge(const httplib::Request& req) {
  return req.body.size() > kMaxBodyBytes || declaredLength(req).value_or(0) > kMaxBodyBytes;
}

}  // namespace qzv::web
