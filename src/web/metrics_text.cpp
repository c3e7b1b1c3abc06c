/*
 * Writes the Prometheus text format: Family emits a family's HELP and TYPE lines and remembers its
 * name, each Sample writes one line under that name, and Single does both for a family of one
 * unlabelled sample.
 */
#include "web/metrics_text.h"

namespace qzv::web {
namespace {

// Backslashes and line feeds in HELP; in label values double quotes too.
void appendEscaped(std::string& out, std::string_view text, bool quotes) {
  // Double quotes are escaped only inside label values, where one would end the value.
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quotes) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

}  // namespace

void MetricsText::Family(std::string_view name, MetricType type, std::string_view help) {
  family_ = name;
  out_ += "# HELP ";
  out_ += name;
  out_ += ' ';
  appendEscaped(out_, help, false);
  out_ += "\n# TYPE ";
  out_ += name;
  out_ += type == MetricType::Counter ? " counter\n" : " gauge\n";
}

// After Family("qzv_broker_messages_total", ...), Sample(3, {{"kind", "state"}}) writes
// qzv_broker_messages_total{kind="state"} 3; without labels the braces are left out.
void MetricsText::Sample(uint64_t value, const Labels& labels) {
  out_ += family_;
  if (!labels.empty()) {
    char separator = '{';
    for (const auto& [name, text] : labels) {
      out_ += separator;
      out_ += name;
      out_ += "=\"";
      appendEscaped(out_, text, true);
      out_ += '"';
      separator = ',';
    }
    out_ += '}';
  }
  out_ += ' ';
  out_ += std::to_string(value);
  out_ += '\n';
}

void MetricsText::Single(std::string_view name, MetricType type, std::string_view help, uint64_t value) {
  Family(name, type, help);
  Sample(value);
}

}  // namespace qzv::web
