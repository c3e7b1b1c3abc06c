// Figures and Markdown tables as the benchmarks measure and print them.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace qzv::bench {

// Every moment a benchmark notes, in this process or another, is on this clock.
using Clock = std::chrono::steady_clock;

// Milliseconds from `from` to `to`.
double MsBetween(Clock::time_point from, Clock::time_point to);

// Runs a benchmark's body and returns main's status: 1 after an error, which
// is written to standard error once what the body started (the broker, the
// service) has been stopped.
int Run(const std::function<void()>& body);

// The p-th percentile (0..100) of `samples`, nearest rank; 0 when empty.
double Percentile(std::vector<double> samples, double p);

// Milliseconds with two decimals.
std::string Ms(double ms);
// "met" or "missed".
std::string Verdict(bool met);

// A section heading with the one-minute load average at this moment.
void PrintHeading(const std::string& title);

// A Markdown table; every row has as many cells as `header`.
void PrintTable(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows);

// A paragraph of prose under a table.
void PrintNote(const std::string& text);

}  // namespace qzv::bench
