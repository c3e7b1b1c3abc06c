// The Host check against DNS rebinding: a foreign page whose name was made
// to point at the box sends its own name as Host (and as Origin, so the
// cross-site check passes). Only names the box is known under are served.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qzv::web {

// The name a Host header carries: without its port and the brackets of an
// IPv6 literal, lower case, without a trailing dot.
std::string HostName(std::string_view hostHeader);

// True when `hostHeader` names an IP literal (v4, or v6 in brackets),
// localhost, `machineName` or `machineName`.local, or one of `listed` (kept
// as HostName gives them); the port is not compared.
bool IsKnownHost(std::string_view hostHeader, std::string_view machineName, const std::vector<std::string>& listed);

// Whether `name` (as HostName gives it) can be a host name: labels of
// letters, digits, hyphens and underscores (which some local networks use),
// none empty or longer than 63, 253 in all.
bool IsValidHostName(std::string_view name);

// This machine's host name, lower case; empty when the system has none.
std::string MachineName();

}  // namespace qzv::web
