/*
 * Forms the broker URL and the client identifier a connection uses, and checks the host and port
 * before a URL is built from them. checkAddress strips one pair of enclosing brackets, then
 * rejects any remaining byte that cannot appear in a URL's host part.
 */
#include "mqttc/naming.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "common/text.h"

namespace qzv::mqttc {

std::string brokerURL(const Options& options) {
  return fmt::format("{}://{}:{}", options.TLS ? "ssl" : "tcp", options.Host, options.Port);
}

Result<void> checkAddress(const Options& options) {
  std::string_view host = options.Host;
  // The size must exceed 2, so "[]" alone counts as unbracketed; its brackets are then bad
  // characters and it fails.
  bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
  std::string_view name = bracketed ? host.substr(1, host.size() - 2) : host;
  bool badChar = std::any_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == 0x7f ||
           std::string_view("/?#@[]").find(c) != std::string_view::npos;
  });
  // A colon passes only inside brackets: "[::1]" is accepted, "::1" fails.
  if (badChar || (!bracketed && name.find(':') != std::string_view::npos)) {
    return Fail(fmt::format("некорректный адрес брокера: недопустимое имя узла «{}»", host));
  }
  if (options.Port < 1 || options.Port > 65535) {
    return Fail(fmt::format("некорректный адрес брокера: порт {} вне диапазона 1–65535", options.Port));
  }
  return {};
}

std::string clientID(const Options& options) {
  std::string_view id = TrimSpace(options.ClientID);
  if (!id.empty()) return std::string(id);
  return "qzv-masterswitch-" + randomSuffix();
}

std::string randomSuffix() {
  auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  // Nanoseconds ending in 123456789 give "456789". There is no zero padding, so a count ending in
  // 000042 gives "42".
  return std::to_string(nanos.count() % 1'000'000);
}

}  // namespace qzv::mqttc
