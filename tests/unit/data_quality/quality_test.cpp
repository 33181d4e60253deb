/*
 * Pins what Quality::inspect finds in a series: missing values, outliers, gaps and duplicate
 * timestamps, with the advice that follows from them. Small series are built from second offsets
 * and optional values, inspected once, and compared with expected JSON text. The statistics panel
 * is checked separately, on a series with one value present and on an empty one.
 */
#include "services/data_quality/quality.hpp"
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::data_quality {
namespace {

using namespace std::chrono;
using tabular::Point;

// Local midnight, with no time zone attached, so whole-day offsets fall on plain dates such as
// 2021-01-03.
const tabular::DateTime kStart{local_days{2021y / 1 / 1}};

// Points at the given offsets in seconds from 2021-01-01, with the given values.
std::vector<Point> points_at(const std::vector<double>& offsets, const std::vector<std::optional<double>>& values) {
  // The values list must be at least as long as the offsets, since it is indexed without a check.
  // Casting to nanoseconds keeps fractions of a second, which the offset 86400.4 needs.
  std::vector<Point> out;
  for (std::size_t i = 0; i < offsets.size(); ++i)
    out.push_back({kStart + duration_cast<nanoseconds>(duration<double>(offsets[i])), values[i]});
  return out;
}

std::vector<double> daily_offsets(std::size_t n) {
  std::vector<double> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(86'400.0 * static_cast<double>(i));
  return out;
}

// One series and what inspecting it must give. The defaults stand for a series without outliers or
// gaps, so only cases that have them spell them out.
struct Case {
  std::string name;
  std::vector<Point> points;
  // The report as compact JSON less its "statistics".
  std::string report;
  // Positions in points, with missing values counted.
  std::vector<std::size_t> outliers = {};
  std::string gaps = "[]";
};

// Writes the gaps with the same compact writer as the report, so no gaps reads as the default
// "[]".
std::string gaps_json(const Quality& q) {
  json::array a;
  for (const auto& g : q.gaps) a.push_back(g);
  return json::write_compact(a);
}

TEST(Quality, InspectsMissingValuesOutliersGapsAndDuplicates) {
  // The first sentence serves both missing values and gaps. When several apply, the order is part
  // of the expected text: the outlier case has the review sentence before the one on outliers.
  const std::string kReview = "Review missing values and time gaps before running Raven.";
  const std::string kOutliers = "Check flagged outliers against the original observations.";
  const std::string kDuplicates = "Resolve duplicate timestamps before using this series.";
  std::vector<std::optional<double>> ten(10, 1.0);
  ten[4] = std::nullopt;
  // The missing value at index 3 comes before 100, so the expected outlier index 7 shows that
  // positions count all points. Completeness is 10 of 11, or 90.909..., because an outlier still
  // counts as present, while good records drop to 9.
  std::vector<std::optional<double>> one_to_nine_and_100{1, 2, 3, std::nullopt, 4, 5, 6, 100, 7, 8, 9};
  // In the gap case the steps are 1, 1, 3 and 1 days: the median is 1 day, the threshold 1.5, and
  // only the 3-day step exceeds it. In the duplicates case the steps of 0 and 0.4 seconds both
  // count, giving 2. In the out-of-order case 86400 occurs twice but not in neighbouring points,
  // so it is no duplicate.
  const Case cases[] = {
      {"empty", {},
       R"({"total_records":0,"good_records":0,"missing_records":0,"outlier_records":0,"gap_records":0,)"
       R"("duplicate_records":0,"completeness":null,"recommendations":[]})"},
      {"90 percent complete", points_at(daily_offsets(10), ten),
       R"({"total_records":10,"good_records":9,"missing_records":1,"outlier_records":0,"gap_records":0,)"
       R"("duplicate_records":0,"completeness":90.0,"recommendations":[")" + kReview + R"("]})"},
      {"a 3-day gap", points_at({0, 86'400, 172'800, 432'000, 518'400}, {1, 2, 3, 4, 5}),
       R"({"total_records":5,"good_records":5,"missing_records":0,"outlier_records":0,"gap_records":1,)"
       R"("duplicate_records":0,"completeness":100.0,"recommendations":[")" + kReview + R"("]})",
       {}, R"([{"start":"2021-01-03","end":"2021-01-06","days":3.0}])"},
      // Sorted steps 86400, 86400, 86400, 129600, 129600: the median 86400, the threshold 129600.
      {"steps equal to the threshold", points_at({0, 86'400, 216'000, 302'400, 432'000, 518'400}, {1, 2, 3, 4, 5, 6}),
       R"({"total_records":6,"good_records":6,"missing_records":0,"outlier_records":0,"gap_records":0,)"
       R"("duplicate_records":0,"completeness":100.0,"recommendations":[]})"},
      {"duplicates below one second", points_at({0, 0, 86'400, 86'400.4, 172'800}, {1, 2, 3, 4, 5}),
       R"({"total_records":5,"good_records":5,"missing_records":0,"outlier_records":0,"gap_records":0,)"
       R"("duplicate_records":2,"completeness":100.0,"recommendations":[")" + kDuplicates + R"("]})"},
      {"equal quartiles", points_at(daily_offsets(8), {5, 5, 5, 5, 100, 5, 5, 5}),
       R"({"total_records":8,"good_records":8,"missing_records":0,"outlier_records":0,"gap_records":0,)"
       R"("duplicate_records":0,"completeness":100.0,"recommendations":[]})"},
      // The outlier is the eighth point, the seventh value.
      {"an outlier", points_at(daily_offsets(11), one_to_nine_and_100),
       R"({"total_records":11,"good_records":9,"missing_records":1,"outlier_records":1,"gap_records":0,)"
       R"("duplicate_records":0,"completeness":90.9090909090909,"recommendations":[")" + kReview + R"(",")" +
           kOutliers + R"("]})",
       {7}},
      // Steps back in time are neither gaps nor duplicates and stay out of the median.
      {"out of order", points_at({86'400, 0, 86'400, 172'800}, {1, 2, 3, 4}),
       R"({"total_records":4,"good_records":4,"missing_records":0,"outlier_records":0,"gap_records":0,)"
       R"("duplicate_records":0,"completeness":100.0,"recommendations":[]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Quality q = Quality::inspect(c.points);
    json::object report = q.report();
    EXPECT_EQ(report.at("statistics"), q.statistics);
    // The copy follows the report's own order, and the comparison is of text, so the order of the
    // members is pinned too.
    json::object rest;
    for (const auto& [key, value] : report)
      if (key != "statistics") rest[key] = value;
    EXPECT_EQ(json::write_compact(rest), c.report);
    EXPECT_EQ(q.outliers, c.outliers);
    EXPECT_EQ(gaps_json(q), c.gaps);
  }
}

TEST(Quality, AppendsCompletenessToTheDescriptivePanel) {
  // One of two points has a value, hence 50.0. A single value has no spread, so std, skew and
  // kurtosis are null while the quartiles all equal 2.0.
  Quality q = Quality::inspect(points_at({0, 86'400}, {2.0, std::nullopt}));
  EXPECT_EQ(json::write_compact(q.statistics),
            R"({"count":1,"mean":2.0,"median":2.0,"std":null,"min":2.0,"max":2.0,"q25":2.0,"q75":2.0,)"
            R"("skew":null,"kurtosis":null,"completeness":50.0})");
  EXPECT_EQ(json::write_compact(Quality::inspect({}).statistics),
            R"({"count":0,"mean":null,"median":null,"std":null,"min":null,"max":null,"q25":null,"q75":null,)"
            R"("skew":null,"kurtosis":null,"completeness":null})");
}

}  // namespace
}  // namespace tolvane::data_quality
