/*
 * Decides whether a Host header names this box: HostName reduces the header to a bare lower-case
 * name, IsKnownHost matches it against IP literals, localhost, the machine's own name and a given
 * list, and IsValidHostName checks a name's shape.
 */
#include "web/host_check.h"

#include <unistd.h>

#include <algorithm>
#include <climits>

#include <arpa/inet.h>

#include "common/text.h"

namespace qzv::web {
namespace {

bool isIPv4(const std::string& name) {
  in_addr parsed{};
  return inet_pton(AF_INET, name.c_str(), &parsed) == 1;
}

bool isIPv6(const std::string& name) {
  in6_addr parsed{};
  return inet_pton(AF_INET6, name.c_str(), &parsed) == 1;
}

std::string withoutTrailingDots(std::string name) {
  while (name.ends_with('.')) name.pop_back();
  return name;
}

}  // namespace

std::string HostName(std::string_view hostHeader) {
  std::string_view host = TrimSpace(hostHeader);
  if (host.starts_with('[')) {
    auto close = host.find(']');
    // Takes what lies between '[' and ']', or up to the end when there is no ']': "[::1]:8080"
    // gives "::1".
    return AsciiLower(host.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  // Cuts at the first ':', so "Example.COM.:80" becomes "example.com".
  return withoutTrailingDots(AsciiLower(host.substr(0, host.find(':'))));
}

bool IsKnownHost(std::string_view hostHeader, std::string_view machineName, const std::vector<std::string>& listed) {
  std::string name = HostName(hostHeader);
  std::string_view host = TrimSpace(hostHeader);
  if (host.starts_with('[')) {
    auto close = host.find(']');
    // A bracketed literal counts only if ']' ends the header or a port follows it.
    bool portOrEnd = close != std::string_view::npos && (close + 1 == host.size() || host[close + 1] == ':');
    return portOrEnd && isIPv6(name);
  }
  if (name.empty()) return false;
  if (isIPv4(name) || name == "localhost") return true;
  std::string machine = withoutTrailingDots(AsciiLower(machineName));
  // An empty machine name matches nothing, not even ".local".
  if (!machine.empty() && (name == machine || name == machine + ".local")) return true;
  return std::find(listed.begin(), listed.end(), name) != listed.end();
}

bool IsValidHostName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  size_t label = 0;
  for (char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    // Only lower-case letters pass, so names must be lowered first; "a..b" fails at the second
    // dot, and a trailing dot leaves an empty last label.
    if (!allowed || ++label > 63) return false;
  }
  return label > 0;
}

std::string MachineName() {
  char name[HOST_NAME_MAX + 1] = {};
  // One byte is held back so that the zeroed buffer stays terminated even when the name is cut
  // short.
  if (gethostname(name, sizeof(name) - 1) != 0) return "";
  return AsciiLower(name);
}

}  // namespace qzv::web
