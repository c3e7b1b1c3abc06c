// Listen addresses of the web interface ("host:port", ":port", "[v6]:port")
// and the address a person types into a browser for one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qzv::web {

struct HostPort {
  std::string host;  // without brackets; empty means every interface
  std::string port;
};

// Splits "host:port", ":port" or "[v6]:port"; nullopt when `addr` has no
// port or is malformed (a bare IPv6 address without brackets, say).
std::optional<HostPort> splitHostPort(std::string_view addr);

// The address to open in a browser: "http://localhost:8477" for ":8477",
// "0.0.0.0:…" and "[::]:…"; IPv6 hosts in brackets; an address without a
// port as it stands after "http://". "https://" when served over TLS.
std::string webURL(std::string_view addr, bool https = false);

}  // namespace qzv::web
