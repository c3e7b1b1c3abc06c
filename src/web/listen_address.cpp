/*
 * Parses listen addresses and turns one back into a URL a browser can open.
 */
#include "web/listen_address.h"

namespace qzv::web {

std::optional<HostPort> splitHostPort(std::string_view addr) {
  // Splits at the last colon, so "[::1]:80" gives "[::1]" and "80", while an unbracketed "::1:80"
  // leaves a host holding a colon and is refused; ":" alone gives an empty host and port.
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = addr.substr(0, colon);
  std::string_view port = addr.substr(colon + 1);
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return std::nullopt;
    host = host.substr(1, host.size() - 2);
  } else if (host.find_first_of(":[]") != std::string_view::npos) {
    return std::nullopt;
  }
  if (port.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  return HostPort{std::string(host), std::string(port)};
}

std::string webURL(std::string_view addr, bool https) {
  std::string scheme = https ? "https://" : "http://";
  auto hp = splitHostPort(addr);
  if (!hp) return scheme + std::string(addr);
  std::string host = hp->host;
  // Wildcard hosts name no single address, so they are shown as localhost.
  if (host.empty() || host == "0.0.0.0" || host == "::") host = "localhost";
  if (host.find(':') != std::string::npos) return scheme + "[" + host + "]:" + hp->port;
  return scheme + host + ":" + hp->port;
}

}  // namespace qzv::web
