/*
 * Compares an Origin header with a Host header to spot POSTs sent from another site's page. Both
 * sides are brought to a lower-case host and an explicit port before they are compared, and any
 * part that cannot be parsed means no match.
 */
#include "web/cross_site.h"

#include <optional>
#include <string>

#include "common/text.h"
#include "web/listen_address.h"

namespace qzv::web {
namespace {

// "host:port", "[v6]:port", "host" or "[v6]" as lower-case host and port,
// the port defaulting to `defaultPort`.
std::optional<HostPort> withPort(std::string_view authority, std::string_view defaultPort) {
  std::optional<HostPort> hp = splitHostPort(authority);
  // When splitHostPort fails, the authority is taken as a bare host. Brackets are stripped from an
  // IPv6 literal such as "[::1]"; any other colon or bracket rejects it.
  if (!hp) {
    std::string_view host = authority;
    if (host.starts_with('[') && host.ends_with(']')) {
      host = host.substr(1, host.size() - 2);
    } else if (host.find_first_of(":[]") != std::string_view::npos) {
      return std::nullopt;
    }
    hp = HostPort{std::string(host), std::string(defaultPort)};
  }
  // An empty host or port on either side never matches.
  if (hp->host.empty() || hp->port.empty()) return std::nullopt;
  hp->host = AsciiLower(hp->host);
  return hp;
}

}  // namespace

bool SameOrigin(std::string_view origin, std::string_view host) {
  std::string_view defaultPort;
  if (origin.starts_with("http://")) {
    defaultPort = "80";
    origin.remove_prefix(7);
  } else if (origin.starts_with("https://")) {
    defaultPort = "443";
    origin.remove_prefix(8);
  } else {
    return false;
  }
  auto from = withPort(origin, defaultPort);
  auto to = withPort(host, defaultPort);
  return from && to && from->host == to->host && from->port == to->port;
}

bool IsCrossSitePost(const Request& req) {
  // Only POSTs under "/api/" that carry an Origin header are checked; any other request returns
  // false here.
  if (req.Method != "POST" || !req.Path.starts_with("/api/") || !req.HasHeader("Origin")) return false;
  return !SameOrigin(req.Header("Origin"), req.Header("Host"));
}

}  // namespace qzv::web
