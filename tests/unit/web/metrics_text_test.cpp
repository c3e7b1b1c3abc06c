/*
 * Tests MetricsText, which writes the Prometheus text format. Each family gets a HELP line and a
 * TYPE line, followed by its samples. Help text escapes backslashes and newlines; label values
 * also escape double quotes.
 */
#include "web/metrics_text.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace qzv::web {
namespace {

TEST(MetricsText, EscapesHelpAndLabelValuesAsTheFormatRequires) {
  MetricsText out;
  out.Family("qzv_things_total", MetricType::Counter, "Things\\seen\non \"both\" lines.");
  out.Sample(3, {{"name", "a\"b\\c\nd"}, {"kind", "plain"}});
  out.Sample(0, {{"name", ""}, {"kind", "пусто"}});
  // The largest unsigned 64-bit value must be printed in full, not in floating-point notation.
  out.Single("qzv_open", MetricType::Gauge, "Open now.", 18446744073709551615u);
  EXPECT_EQ(out.Text(),
            "# HELP qzv_things_total Things\\\\seen\\non \"both\" lines.\n"
            "# TYPE qzv_things_total counter\n"
            "qzv_things_total{name=\"a\\\"b\\\\c\\nd\",kind=\"plain\"} 3\n"
            "qzv_things_total{name=\"\",kind=\"пусто\"} 0\n"
            "# HELP qzv_open Open now.\n"
            "# TYPE qzv_open gauge\n"
            "qzv_open 18446744073709551615\n");

  // Prometheus's own checker reads it as meant.
  testing::TempDir dir;
  // Writes the same text to a temporary file and feeds it through a shell to promtool's metrics
  // check.
  std::ofstream(dir / "metrics.txt") << out.Text();
  testing::RunTool({"sh", "-c", "promtool check metrics < " + (dir / "metrics.txt").string()});
}

}  // namespace
}  // namespace qzv::web
