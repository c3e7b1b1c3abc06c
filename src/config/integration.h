// The rules of the integration settings: which topic roots the service may
// publish under, and the root it uses when none is set.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "config/config.h"

namespace qzv::config {

// Checks a topic root or discovery prefix the service publishes under and
// subscribes below: no wildcard ("+", "#"), no leading "$" (the broker's own
// topics), no empty level, no control character, at most kMaxTopicRoot
// bytes. The error is the bare cause, for the caller to name the field.
Result<void> CheckTopicRoot(std::string_view root);
inline constexpr size_t kMaxTopicRoot = 200;

// Checks the root and the prefix as they will be stored (trimmed); the error
// names the field as `rootName` or `prefixName`, then the cause.
Result<void> CheckIntegration(const Integration& integration, std::string_view rootName,
                              std::string_view prefixName);

// The root an empty topicRoot stands for: <login>/masterswitch, or
// masterswitch without a login.
std::string DefaultTopicRoot(const std::string& login);
// The root of the masters' topics: the stored one, else the default.
std::string TopicRoot(const Config& settings);

}  // namespace qzv::config
