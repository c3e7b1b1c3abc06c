/*
 * Helpers the benchmarks share: running a body with errors turned into an exit status, converting
 * durations, a nearest-rank percentile, and Markdown output flushed after each piece so it is
 * written out before any later error message on standard error.
 */
#include "support/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "support/proc_stats.h"

namespace qzv::bench {

int Run(const std::function<void()>& body) {
  try {
    body();
    return 0;
  } catch (const std::exception& error) {
    std::fflush(stdout);
    fmt::print(stderr, "benchmark failed: {}\n", error.what());
    return 1;
  }
}

double MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double Percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  // Nearest rank: p = 99 over 250 samples gives ceil(247.5) = 248, the 248th smallest; the clamp
  // maps p = 0 to the smallest and keeps the rank within the samples.
  auto rank = static_cast<size_t>(std::ceil(p / 100 * static_cast<double>(samples.size())));
  return samples[std::clamp<size_t>(rank, 1, samples.size()) - 1];
}

std::string Ms(double ms) { return fmt::format("{:.2f}", ms); }

std::string Verdict(bool met) { return met ? "met" : "missed"; }

void PrintHeading(const std::string& title) {
  fmt::print("\n## {}\n\nLoad average at start: {} (2 cores shared).\n\n", title, LoadAverage());
  std::fflush(stdout);
}

void PrintTable(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
  auto line = [](const std::vector<std::string>& cells) { fmt::print("| {} |\n", fmt::join(cells, " | ")); };
  line(header);
  // The row of --- cells is what makes the first row a Markdown table header.
  line(std::vector<std::string>(header.size(), "---"));
  for (const auto& row : rows) line(row);
  fmt::print("\n");
  std::fflush(stdout);
}

void PrintNote(const std::string& text) {
  fmt::print("{}\n\n", text);
  std::fflush(stdout);
}

}  // namespace qzv::bench
