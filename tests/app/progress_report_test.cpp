#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/progress_report.h"

namespace captions {
namespace {

TEST(ProgressReport, Describe) {
  EXPECT_EQ(ProgressReport::describe(10000, 5000, 2500, 0.5),
            "fed 50.0%  processed 25.0%  speed 5.0x real time");
  // Out-of-range figures are clamped; an empty file is complete at once.
  EXPECT_EQ(ProgressReport::describe(1000, 1500, -20, 1.0),
            "fed 100.0%  processed 0.0%  speed 0.0x real time");
  EXPECT_EQ(ProgressReport::describe(0, 0, 0, 0.0),
            "fed 100.0%  processed 100.0%  speed 0.0x real time");
  // A stream of unknown length counts seconds; nothing past what was fed
  // counts as processed.
  EXPECT_EQ(ProgressReport::describe(ProgressReport::kUnknownTotal, 12000, 30000, 2.0),
            "fed 12.0 s  processed 12.0 s  speed 6.0x real time");
}

TEST(ProgressReport, RedrawsAtMostOncePerRefreshAndEndsWithOneLine) {
  std::vector<std::string> writes;
  ProgressReport report(
      60000, [&](const std::string& text) { writes.push_back(text); }, std::chrono::hours(1));
  for (int fed = 100; fed <= 60000; fed += 100) report.update(fed, fed / 2);
  report.processed_until(30000);
  ASSERT_EQ(writes.size(), 1u);  // the first update only
  EXPECT_EQ(writes[0].rfind("\rfed 0.2%  processed 0.1%", 0), 0u) << writes[0];

  report.finish();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[1].rfind("\rfed 100.0%  processed 100.0%  speed ", 0), 0u) << writes[1];
  EXPECT_EQ(writes[2], "\n");
}

}  // namespace
}  // namespace captions
