// Prometheus's text exposition format, version 0.0.4: what GET /metrics
// answers. Debian has no maintained C++ client for it, and the format is
// small enough to write by hand.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qzv::web {

enum class MetricType { Counter, Gauge };

class MetricsText {
 public:
  using Labels = std::vector<std::pair<std::string_view, std::string_view>>;

  static constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

  // Begins a family with its HELP and TYPE lines; the samples that follow,
  // until the next family, belong to it. A counter's name ends in "_total".
  void Family(std::string_view name, MetricType type, std::string_view help);
  // One sample of the family begun last. Label values may hold anything:
  // they are escaped as the format requires.
  void Sample(uint64_t value, const Labels& labels = {});
  // A family of one sample without labels.
  void Single(std::string_view name, MetricType type, std::string_view help, uint64_t value);

  const std::string& Text() const { return out_; }

 private:
  std::string out_;
  std::string family_;
};

}  // namespace qzv::web
