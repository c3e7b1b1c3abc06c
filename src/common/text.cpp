/*
 * Byte-level UTF-8 helpers behind the service's text rules. TrimSpace walks forward with spaceAt
 * and backward with lastCharStart, matching raw bytes against the encoded White_Space characters
 * without decoding them. UnicodeLower decodes each well-formed character with decodeUtf8, lowers
 * it through a C.UTF-8 locale and re-encodes it with appendUtf8, copying malformed bytes one at a
 * time. The other functions work byte by byte or by error number.
 */
#include "common/text.h"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <cwctype>

namespace qzv {
namespace {

// Length of the white-space character starting at s[i], or 0.
size_t spaceAt(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // Bytes 0x09 to 0x0D are tab, line feed, vertical tab, form feed and carriage return.
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // Reads past the end as 0, which no pattern below expects, so a sequence cut off at the end of
  // `s` is not white space.
  auto byte = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  if (c == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
  if (c == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && byte(1) == 0x80) {
    unsigned char t = static_cast<unsigned char>(byte(2));
    if ((t >= 0x80 && t <= 0x8A) || t == 0xA8 || t == 0xA9 || t == 0xAF) return 3;  // U+2000..200A, 2028, 2029, 202F
  }
  if (c == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Start of the UTF-8 character that ends just before position `end`.
size_t lastCharStart(std::string_view s, size_t end) {
  // Steps back over at most three continuation bytes, so a longer run of stray ones yields a
  // position that is still a continuation byte; spaceAt returns 0 there and trimming stops. Needs
  // end > 0.
  size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && end - i < 4) --i;
  return i;
}

// The code point of the well-formed UTF-8 character starting at s[i] and its
// length, or length 0 when the bytes there are not one.
struct Utf8Char {
  char32_t code = 0;
  size_t length = 0;
};

Utf8Char decodeUtf8(std::string_view s, size_t i) {
  unsigned char lead = static_cast<unsigned char>(s[i]);
  // Lead bytes 0xC0, 0xC1 and those above 0xF4 can only start overlong or out-of-range forms, so
  // they get length 0, as stray continuation bytes do.
  size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (length == 0 || i + length > s.size()) return {};
  // Keeps the lead's payload bits: 0x7F >> 2 is 0x1F for two bytes, 0x0F for three, 0x07 for four.
  // For D0 94 that gives 0x10, then 0x10 << 6 | 0x14 = 0x414.
  char32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    unsigned char next = static_cast<unsigned char>(s[i + k]);
    if ((next & 0xC0) != 0x80) return {};
    code = code << 6 | (next & 0x3F);
  }
  static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values past U+10FFFF and UTF-16
  // surrogates.
  if (code < kShortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
  return {code, length};
}

void appendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t n = spaceAt(s, begin);
    if (n == 0) break;
    begin += n;
  }
  size_t end = s.size();
  while (end > begin) {
    size_t start = lastCharStart(s, end);
    // Stops at the first trailing character that is not white space, or whose start lies inside
    // the already trimmed prefix.
    if (start < begin || spaceAt(s, start) != end - start) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string OneLine(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, so multi-byte UTF-8 characters survive.
    if (byte < 0x20 || byte == 0x7f) c = ' ';
  }
  return out;
}

std::string UnicodeLower(std::string_view s) {
  // glibc's built-in C.UTF-8 locale carries Unicode's case mapping whatever
  // the process's own locale is.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Utf8Char c = decodeUtf8(s, i);
    if (c.length == 0) {
      // A byte that starts no well-formed character is copied as is and the scan resumes at the
      // next byte.
      out += s[i++];
      continue;
    }
    char32_t lower = c.code;
    if (c.code < 0x80) {
      lower = c.code >= 'A' && c.code <= 'Z' ? c.code - 'A' + 'a' : c.code;
    } else if (utf8 != locale_t{}) {
      lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c.code), utf8));
    }
    // Example: "Д" (D0 94, U+0414) lowers to U+0434 and is written back as D0 B4.
    appendUtf8(out, lower);
    i += c.length;
  }
  return out;
}

std::string OsErrorText(int err) {
  switch (err) {
    case EACCES:
    case EPERM: return "доступ запрещён";
    case ENOENT: return "нет такого файла или каталога";
    case ENOTDIR: return "не является каталогом";
    case EISDIR: return "является каталогом";
    case ENOSPC: return "нет места на устройстве";
    case EDQUOT: return "превышена дисковая квота";
    case EROFS: return "файловая система только для чтения";
    case EIO: return "ошибка ввода-вывода";
    case EEXIST: return "файл уже существует";
    case ENAMETOOLONG: return "слишком длинное имя файла";
    case EADDRINUSE: return "адрес уже используется";
    case EADDRNOTAVAIL: return "адрес недоступен";
    default: return std::strerror(err);
  }
}

}  // namespace qzv
