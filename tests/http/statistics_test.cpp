/*
 * Sends JSON bodies to the descriptive, frequency, peak and trend routes of a running test server
 * and compares the answers, some as exact text and some field by field. Each test starts its own
 * server, so nothing carries over between them. Two helpers write long daily series as JSON
 * arrays; values and dates must be asked for with the same number of days to pair up. Refusals of
 * the body itself are plain text and go through one shared check.
 */
#include "support/test_server.hpp"

#include "core/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace json = tolvane::json;
using tolvane::testing::HttpResponse;
using tolvane::testing::TestServer;

namespace {

// Only the start of the message; what follows names the field or type at fault, which the tests
// pass separately as `mentions`.
const std::string kBodyRefusal = "Failed to deserialize the JSON body into the target type";

// rfind with position 0 can match only at the very start, so it tests for a prefix. An empty
// `mentions` is found in any body and checks nothing. The last check keeps these plain-text
// refusals apart from JSON errors with a "detail" field.
void expect_refusal(const HttpResponse& r, int status, const std::string& prefix, const std::string& mentions = "") {
  EXPECT_EQ(r.status, status) << r.body;
  EXPECT_EQ(r.body.rfind(prefix, 0), 0u) << r.body;
  EXPECT_NE(r.body.find(mentions), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("detail"), std::string::npos) << r.body;
}

// A 17-day sawtooth on a slow rise of 0.01 a day, so the series has both peaks and a trend. With
// base 20, day 0 is 20, day 16 is 36.16 and day 17 falls back to 20.17.
std::string daily_values_json(int days, double base) {
  std::string s = "[";
  for (int i = 0; i < days; ++i) s += (i ? "," : "") + json::format_double(base + (i % 17) + i * 0.01);
  return s + "]";
}

std::string daily_dates_json(int days) {
  // Consecutive days of 2001 onwards.
  static const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::string s = "[";
  int y = 2001, m = 0, d = 1;
  for (int i = 0; i < days; ++i) {
    char buf[48];
    // Months are counted from 0 to index the table, hence the +1 in the text.
    std::snprintf(buf, sizeof buf, "\"%04d-%02d-%02d\"", y, m + 1, d);
    s += (i ? "," : "") + std::string(buf);
    // February gets its 29th day in years divisible by four. That plain rule matches the calendar
    // from 2001 through 2099, far beyond the twelve years used here.
    int month_days = kMonthDays[m] + (m == 1 && y % 4 == 0 ? 1 : 0);
    if (++d > month_days) {
      d = 1;
      if (++m == 12) {
        m = 0;
        ++y;
      }
    }
  }
  return s + "]";
}

}  // namespace

TEST(DescriptiveRoutes, SummariesOfTheSentValues) {
  TestServer s;
  // The unknown field "other" is ignored. The deviation divides by n - 1: the squares sum to 5,
  // and the root of 5/3 is 1.29099.
  auto r = s.post_json("/api/statistics/descriptive", R"({"values": [1, 2, 3, 4], "other": {"x": null}})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"count":4,"mean":2.5,"min":1.0,"max":4.0,"stdev":1.2909944487358056})");
  // A body may also be an array with the fields in order, so the outer brackets are the body and
  // [5] is its values. One value has no sample deviation, hence null.
  EXPECT_EQ(s.post_json("/api/statistics/descriptive", "[[5]]").body,
            R"({"count":1,"mean":5.0,"min":5.0,"max":5.0,"stdev":null})");

  // This route takes a body without values as an empty series, while /descriptive refuses the same
  // body with 422.
  auto empty = s.post_json("/api/statistics/descriptive-stats", "{}");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body,
            R"({"count":0,"mean":null,"median":null,"std":null,"min":null,"max":null,"q25":null,"q75":null,"skew":null,"kurtosis":null})");
  // "data" is read as "values", and one timestamp for two values does no harm. Quartiles
  // interpolate linearly: 1 + 0.25 * (2 - 1) = 1.25.
  auto alias = s.post_json("/api/statistics/descriptive-stats", R"({"data": [1, 2], "timestamps": ["a"]})");
  EXPECT_EQ(alias.body,
            R"({"count":2,"mean":1.5,"median":1.5,"std":0.7071067811865476,"min":1.0,"max":2.0,"q25":1.25,"q75":1.75,"skew":null,"kurtosis":null})");
  auto dates_ignored = s.post_json("/api/statistics/descriptive-stats", R"({"values": [1, 2, 3], "dates": ["a"]})");
  EXPECT_EQ(dates_ignored.json().at("count"), 3);

  auto freq = s.post_json("/api/statistics/frequency", R"({"values": [3, 1, 2]})");
  EXPECT_EQ(freq.status, 200);
  EXPECT_EQ(freq.json().at("method"), "empirical");
  EXPECT_EQ(freq.json().at("percentiles").as_array().size(), 7u);
}

// The status tells how far the body got: 415 for the wrong content type, 413 for too many bytes,
// 400 for text that does not parse and 422 for JSON that does not fit the fields.
TEST(StatisticsRoutes, UnreadableBodiesAreRefusedByTheHttpLayer) {
  TestServer s;
  expect_refusal(s.post_json("/api/statistics/descriptive", "{}"), 422, kBodyRefusal, "missing field `values`");
  expect_refusal(s.post_json("/api/statistics/descriptive", "[]"), 422, kBodyRefusal, "ValuesBody");
  expect_refusal(s.post_json("/api/statistics/descriptive", R"({"values": [1, null]})"), 422, kBodyRefusal, "values");
  expect_refusal(s.post_json("/api/statistics/descriptive", R"({"values": [1, "2"]})"), 422, kBodyRefusal, "values");
  // Both names fill the same field, so sending the two together counts as a duplicate, reported
  // under the name `values`.
  expect_refusal(s.post_json("/api/statistics/descriptive-stats", R"({"data": [1], "values": [2]})"), 422, kBodyRefusal,
                 "duplicate field `values`");
  expect_refusal(s.post_json("/api/statistics/trend-analysis", R"({"dates": [], "timestamps": []})"), 422, kBodyRefusal,
                 "duplicate field `timestamps`");
  // An explicit null is not the same as leaving water_year out: here it is refused.
  expect_refusal(s.post_json("/api/statistics/frequency-analysis", R"({"values": [1], "water_year": null})"), 422,
                 kBodyRefusal, "water_year");
  expect_refusal(s.post_json("/api/statistics/extract-peaks", R"({"values": [1], "threshold": "high"})"), 422,
                 kBodyRefusal, "threshold");
  // More elements than fields: the reader stops at the extra one as at trailing text.
  expect_refusal(s.post_json("/api/statistics/extract-peaks", R"([["2020-01-01"], [1], null, null, false, 7, 0.9, 1])"),
                 400, "Failed to parse the request body as JSON");
  expect_refusal(s.post_json("/api/statistics/trend-analysis", "{\"values\": [1,"), 400,
                 "Failed to parse the request body as JSON");
  expect_refusal(s.request("POST", "/api/statistics/descriptive", R"({"values": [1]})", "text/plain"), 415,
                 "Expected request with `Content-Type: application/json`");
  // Two MiB of digits and 14 bytes around them, so the body is just over 2 MiB.
  std::string huge = "{\"values\": [" + std::string(2 * 1024 * 1024, '1') + "]}";
  EXPECT_EQ(s.post_json("/api/statistics/descriptive", huge).status, 413);
}

TEST(ExtractPeaksRoute, DefaultsAndReadingsOfTheBody) {
  TestServer s;
  auto empty = s.post_json("/api/statistics/extract-peaks", R"({"values": []})");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body,
            R"({"method":"annual_maximum","count":0,"peaks":[],"years":[],"peak_dates":[],"threshold":null,)"
            R"("min_completeness":0.9,"n_skipped_years":0,"skipped_years":[]})");
  // A completeness above 1 is taken as a percentage: 90 becomes 0.9, and 250 ends at the upper
  // bound of 1.0.
  auto percent = s.post_json("/api/statistics/extract-peaks", R"({"values": [], "min_completeness": 90})");
  EXPECT_EQ(percent.json().at("min_completeness"), 0.9);
  auto capped = s.post_json("/api/statistics/extract-peaks", R"({"values": [], "min_completeness": 250})");
  EXPECT_EQ(capped.json().at("min_completeness"), 1.0);

  // Values above 10 fall on 2 to 4 January (12, 15, 11) and on 6 January (13). The negative
  // separation is replaced by 7 days; 15 and 13 lie three days apart, so only the higher one
  // remains.
  auto pot = s.post_json("/api/statistics/extract-peaks",
                         R"({"values": [5, 12, 15, 11, 8, 13, 9], "method": "POT", "threshold": 10,
                             "min_separation_days": -3,
                             "dates": ["2021-01-01","2021-01-02","2021-01-03","2021-01-04","2021-01-05","2021-01-06","2021-01-07"]})");
  auto o = pot.json().as_object();
  EXPECT_EQ(o.at("method"), "pot");
  EXPECT_EQ(json::write_compact(o.at("peaks")), "[15.0]");
  EXPECT_EQ(o.at("declustering").at("min_separation_days"), 7.0);
  EXPECT_NE(std::string(o.at("declustering").at("rule").as_string()).find("at least 7 days"), std::string::npos);

  // The array form: dates, values, method, threshold, water_year, separation, completeness.
  auto array_form = s.post_json("/api/statistics/extract-peaks", R"([["2020-10-01"], [4], null, null, true, null, 0])");
  // With water_year true, 1 October 2020 already belongs to 2021. The completeness of 0 lets a
  // year with a single day count.
  EXPECT_EQ(json::write_compact(array_form.json().at("years")), R"(["2021"])");
}

TEST(FrequencyAnalysisRoute, AnalysesTheSeriesAndRepeatsItself) {
  TestServer s;
  // 365 * 12 days from 2001-01-01 end on 2012-12-28, because three leap days fall in between. The
  // last year lacks three days and still passes the 90 percent completeness, which gives twelve
  // yearly extremes.
  const std::string body = R"({"project_id": "p", "dates": )" + daily_dates_json(365 * 12) + R"(, "values": )" +
                           daily_values_json(365 * 12, 20) + R"(, "return_periods": [10, 2, 10, 1], "min_completeness": 90})";
  auto a = s.post_json("/api/statistics/frequency-analysis", body);
  ASSERT_EQ(a.status, 200) << a.body;
  auto o = a.json().as_object();
  EXPECT_EQ(o.at("method"), "annual_maximum");
  EXPECT_EQ(o.at("extremes").as_array().size(), 12u);
  // Four periods are sent and two come back: the repeated 10 can be a key only once, and one of
  // the other periods is left out.
  EXPECT_EQ(o.at("return_periods").as_object().size(), 2u);
  EXPECT_TRUE(o.at("return_periods").as_object().contains("10"));
  EXPECT_TRUE(o.contains("fitted_distribution"));
  EXPECT_EQ(o.at("min_completeness"), 0.9);
  // The whole text must match, so an unseeded random step or an unstable field order would fail
  // here.
  EXPECT_EQ(s.post_json("/api/statistics/frequency-analysis", body).body, a.body);

  auto few = s.post_json("/api/statistics/frequency-analysis", R"({"values": [3, 1, 2], "distribution": null})");
  EXPECT_EQ(few.status, 200);
  EXPECT_EQ(few.json().at("distribution"), "empirical");
}

TEST(TrendAnalysisRoute, AnswersEveryRequestedTest) {
  TestServer s;
  // Without a list of tests the answer holds Mann-Kendall, Sen's slope and Pettitt; with no values
  // they report insufficient data instead of an error.
  auto empty = s.post_json("/api/statistics/trend-analysis", "{}");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body,
            R"({"mann_kendall":{"significant":false,"statistic":null,"p_value":null,"trend":"insufficient data"},)"
            R"("sens_slope":{"slope":null,"intercept":null,"trend":"insufficient data","slope_unit":"per year"},)"
            R"("pettitt":{"significant":false,"statistic":null,"p_value":null,"trend":"insufficient data"},)"
            R"("series":{"aggregation":"annual_mean","step":"year","labels":[],"positions":[],"values":[],"count":0,)"
            R"("lag1_autocorrelation":null},"note":"Only 0 values were tested; trend tests need about 10 or more to say much."})");

  auto undated = s.post_json("/api/statistics/trend-analysis",
                             R"({"data": [1, 2, 3, 4, 5], "alpha": null, "tests": ["MANN_KENDALL", "seasonal_mk"]})");
  auto o = undated.json().as_object();
  // Five rising values form 5 * 4 / 2 = 10 pairs, all increasing, so the statistic is 10. A null
  // alpha still leaves a level to judge significance by.
  EXPECT_EQ(o.at("mann_kendall").at("statistic"), 10);
  EXPECT_TRUE(o.at("mann_kendall").at("significant").as_bool());
  // The seasonal test cannot group values without dates, so it says so under its own key and the
  // request still succeeds.
  EXPECT_EQ(o.at("seasonal_mk").at("trend"), "needs dated values");
  // A given list replaces the default tests, so Pettitt is absent.
  EXPECT_FALSE(o.contains("pettitt"));

  const std::string daily = R"({"values": )" + daily_values_json(365 * 4, 5) + R"(, "dates": )" +
                            daily_dates_json(365 * 4) + R"(, "aggregation": "monthly_mean"})";
  auto monthly = s.post_json("/api/statistics/trend-analysis", daily);
  ASSERT_EQ(monthly.status, 200);
  EXPECT_EQ(monthly.json().at("series").at("aggregation"), "monthly_mean");
  // 1460 days from 2001-01-01 end on 2004-12-30, inside the 48th month.
  EXPECT_EQ(monthly.json().at("series").at("count"), 48);
  EXPECT_EQ(monthly.json().at("sens_slope").at("slope_unit"), "per month");
}
