/*
 * Checks how the saved history of a calibration search becomes parameter statistics. glue scores
 * the rows, keeps those at or above a threshold and summarises the parameters of that behavioural
 * set, while parameter_uncertainty_from_history describes spread and correlation over the whole
 * history. calibration_history_rows comes before both: it takes the rows out of an answer and
 * refuses one with too few. The helpers build rows in the shape of that answer, with null where a
 * number is absent. Many expectations compare compact JSON text, so field order and number format
 * are part of what is tested.
 */
#include "services/statistics/uncertainty/calibration_history.hpp"

#include "core/app_error.hpp"
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace st = tolvane::statistics::uncertainty;
namespace json = tolvane::json;

namespace {

json::value number_or_null(std::optional<double> v) { return v ? json::value(*v) : json::value(nullptr); }

// One history entry as the calibration hub answers it.
json::value row(std::optional<double> score, json::object parameters, json::object metrics = {},
                std::optional<double> objective = std::nullopt) {
  // The objective copies the score unless it is given separately, which lets a test build a row
  // whose score is null but whose objective is not.
  return json::object{{"iteration", 1},
                      {"objective_value", number_or_null(objective ? objective : score)},
                      {"score", number_or_null(score)},
                      {"best_objective", nullptr},
                      {"improved", false},
                      {"parameters", std::move(parameters)},
                      {"metrics", std::move(metrics)},
                      {"error", nullptr},
                      {"at", "2025-03-01T08:15:30Z"}};
}

// n rows scored 1..n (in shuffled history order) with parameter X equal to the score.
json::array scored_rows(int n) {
  json::array rows;
  for (int k = 0; k < n; ++k) {
    // Multiplying by 7 visits each score once only while n is not a multiple of 7. For n = 10 the
    // order is 1, 8, 5, 2, 9, 6, 3, 10, 7, 4; for n = 14 scores would repeat and the expected
    // counts would be wrong.
    double s = (k * 7) % n + 1;
    // X is ten times the score and Y its negative, so one parameter rises with the score and the
    // other falls. That separates the best row's value from the largest value.
    rows.push_back(row(s, {{"X", s * 10}, {"Y", -s}}));
  }
  return rows;
}

st::CalibrationSampleBody request(std::optional<double> keep = std::nullopt, std::optional<double> quantile = std::nullopt,
                                  std::optional<std::string> metric = std::nullopt) {
  return {"id", keep, quantile, std::move(metric)};
}

// Runs glue and returns the refusal's message, checking its status, or "(accepted)" when nothing
// is thrown.
std::string history_refusal(const json::array& rows, const st::CalibrationSampleBody& req) {
  try {
    st::glue(rows, req);
  } catch (const tolvane::AppError& e) {
    EXPECT_EQ(e.status(), 400);
    return e.text();
  }
  return "(accepted)";
}

}  // namespace

TEST(Glue, ThresholdIndexAndBehaviouralSet) {
  struct Case {
    int rows;
    std::optional<double> keep, quantile;
    std::size_t behavioural;
    double threshold;
  };
  // As the scores are 1 to n without repeats, the threshold is n - kept + 1: keeping 10 of 20
  // gives 11, and keeping 5 of 100 gives 96. With neither setting a tenth of the rows is kept. A
  // quantile is the share left out, so 0.5 on 10 rows drops scores 1 to 5.
  for (auto c : std::vector<Case>{{10, std::nullopt, std::nullopt, 1, 10},
                                  {20, 0.5, std::nullopt, 10, 11},
                                  {10, std::nullopt, 0.5, 5, 6},
                                  {10, 1.0, std::nullopt, 10, 1},
                                  {20, std::nullopt, 3.0, 1, 20},     // clamped to 0.95
                                  {100, std::nullopt, 0.99, 5, 96},   // 0.95 keeps 5 of 100
                                  {10, std::nullopt, -1.0, 10, 1},    // clamped to 0
                                  {10, 0.3, 0.99, 3, 8}}) {           // keep_fraction wins
    auto out = st::glue(scored_rows(c.rows), request(c.keep, c.quantile));
    EXPECT_EQ(out.at("n_total").as_uint64(), static_cast<std::uint64_t>(c.rows));
    EXPECT_EQ(out.at("n_behavioral").as_uint64(), c.behavioural) << c.rows << " rows";
    EXPECT_DOUBLE_EQ(out.at("threshold").as_double(), c.threshold);
    EXPECT_DOUBLE_EQ(out.at("behavioral_fraction").as_double(), static_cast<double>(c.behavioural) / c.rows);
  }
}

TEST(Glue, AnswerForTheBestRows) {
  // A share of 0.2 keeps 4 of 20 rows, those scored 17 to 20, so X runs from 170 to 200 with mean
  // 185. "best" is the value in the top-scored row, not the largest: for Y it is -20, which is
  // also the minimum.
  auto out = st::glue(scored_rows(20), request(0.2));
  EXPECT_EQ(json::write_compact(out),
            R"({"n_total":20,"n_behavioral":4,"behavioral_fraction":0.2,"threshold":17.0,)"
            R"("metric":"calibration objective","source":"calibration_trajectory","approximate":true,)"
            R"("note":"The samples are the parameter sets the calibration search visited, not a random sample from )"
            R"(prior ranges, so the behavioural set and its spread are approximate. Scores for RMSE and PBIAS are )"
            R"(negated so higher is better.","parameter_names":["X","Y"],)"
            R"("parameter_ranges":[{"name":"X","min":170.0,"max":200.0,"mean":185.0,"best":200.0},)"
            R"({"name":"Y","min":-20.0,"max":-17.0,"mean":-18.5,"best":-20.0}],)"
            R"("likelihood_range":{"min":17.0,"max":20.0,"mean":18.5}})");
}

TEST(Glue, TiesAtTheThresholdAreAllKept) {
  json::array rows;
  // A tenth of ten rows is one row, which puts the threshold at 5.0. Four rows share that score,
  // and cutting among them would depend on history order, so the count may exceed the requested
  // share.
  for (double s : {1.0, 2.0, 5.0, 3.0, 5.0, 4.0, 5.0, 0.5, 5.0, 2.5}) rows.push_back(row(s, {{"X", s}}));
  auto out = st::glue(rows, request(0.1));
  EXPECT_EQ(out.at("n_behavioral").as_uint64(), 4u);
  EXPECT_DOUBLE_EQ(out.at("threshold").as_double(), 5.0);
}

TEST(Glue, ScoresByMetricOrByTheCalibrationsOwnScore) {
  json::array rows;
  // Has no score of its own, so its objective of 0.7 is used instead. The third row has neither
  // and is left out of n_total.
  rows.push_back(row(std::nullopt, {{"A", 1}}, {{"NSE", 0.5}, {"RMSE", 4}, {"PBIAS", -12}}, 0.7));
  rows.push_back(row(0.2, {{"A", 2}}, {{"NSE", 0.2}, {"RMSE", 9}, {"PBIAS", 3}}));
  rows.push_back(row(std::nullopt, {{"A", 3}}, {}));  // a failed evaluation
  auto own = st::glue(rows, request(1.0));
  EXPECT_EQ(own.at("n_total").as_uint64(), 2u);
  EXPECT_DOUBLE_EQ(own.at("likelihood_range").at("max").as_double(), 0.7);
  EXPECT_EQ(own.at("metric").as_string(), "calibration objective");

  // Errors are negated so that higher is better: 4 and 9 become -4 and -9. With both rows kept the
  // threshold is the worse one, -9.
  auto rmse = st::glue(rows, request(1.0, std::nullopt, "rmse"));
  EXPECT_EQ(rmse.at("metric").as_string(), "RMSE");
  EXPECT_DOUBLE_EQ(rmse.at("threshold").as_double(), -9.0);
  EXPECT_DOUBLE_EQ(rmse.at("likelihood_range").at("max").as_double(), -4.0);

  // PBIAS is judged by its size, whatever its sign: -12 scores -12 and 3 scores -3, so the kept
  // half is the second row, with A = 2. Negating without taking the size would turn -12 into 12
  // and pick the wrong row.
  auto pbias = st::glue(rows, request(0.5, std::nullopt, "PBIAS"));
  EXPECT_DOUBLE_EQ(pbias.at("threshold").as_double(), -3.0);
  EXPECT_EQ(json::write_compact(pbias.at("parameter_ranges")),
            R"([{"name":"A","min":2.0,"max":2.0,"mean":2.0,"best":2.0}])");

  // Integers read back as floating-point numbers.
  auto nse = st::glue(rows, request(0.5, std::nullopt, "nse"));
  EXPECT_EQ(nse.at("metric").as_string(), "NSE");
  EXPECT_EQ(json::write_compact(nse.at("likelihood_range")), R"({"min":0.5,"max":0.5,"mean":0.5})");

  // An empty metric name counts as no metric, so it is not refused as an unknown one.
  auto empty_metric = st::glue(rows, request(1.0, std::nullopt, ""));
  EXPECT_EQ(empty_metric.at("metric").as_string(), "calibration objective");
}

TEST(Glue, MetricWithOnlyNullValuesScoresNothing) {
  json::array rows;
  rows.push_back(row(0.5, {{"A", 1}}, {{"KGE", nullptr}}));
  rows.push_back(row(0.6, {{"A", 2}}, {}));
  // The KGE key exists in one row, so the metric is not refused, but its only value is null and no
  // row gets a score. The fraction must then be 0.0 with no division by the zero total.
  auto out = st::glue(rows, request(std::nullopt, std::nullopt, "KGE"));
  EXPECT_EQ(json::write_compact(out.at("n_total")), "0");
  EXPECT_EQ(json::write_compact(out.at("behavioral_fraction")), "0.0");
  EXPECT_TRUE(out.at("threshold").is_null());
  EXPECT_TRUE(out.at("parameter_names").as_array().empty());
  EXPECT_TRUE(out.at("parameter_ranges").as_array().empty());
  EXPECT_EQ(json::write_compact(out.at("likelihood_range")), R"({"min":null,"max":null,"mean":null})");
}

TEST(Glue, NamesComeFromTheLowestBehaviouralRow) {
  json::array rows;
  rows.push_back(row(1.0, {{"A", 1}, {"B", "not a number"}}));
  rows.push_back(row(2.0, {{"A", 2}, {"C", 5}}));
  auto out = st::glue(rows, request(1.0));
  // B has no numeric value, so no range; C is not reported; the best row has no B.
  EXPECT_EQ(json::write_compact(out.at("parameter_names")), R"(["A","B"])");
  EXPECT_EQ(json::write_compact(out.at("parameter_ranges")),
            R"([{"name":"A","min":1.0,"max":2.0,"mean":1.5,"best":2.0}])");

  // The lowest kept row has no parameters, so none are reported, even though the better row has A.
  json::array empty_first;
  empty_first.push_back(row(1.0, {}));
  empty_first.push_back(row(2.0, {{"A", 2}}));
  auto none = st::glue(empty_first, request(1.0));
  EXPECT_TRUE(none.at("parameter_names").as_array().empty());
  EXPECT_TRUE(none.at("parameter_ranges").as_array().empty());

  // Here the best row lacks A. The range is built from the rows that do have it, and best is null,
  // not borrowed from another row.
  json::array best_missing;
  best_missing.push_back(row(1.0, {{"A", 1}}));
  best_missing.push_back(row(2.0, {{"Z", 1}}));
  EXPECT_EQ(json::write_compact(st::glue(best_missing, request(1.0)).at("parameter_ranges")),
            R"([{"name":"A","min":1.0,"max":1.0,"mean":1.0,"best":null}])");
}

TEST(Glue, Refusals) {
  auto rows = scored_rows(5);
  // The rows carry empty metrics, so the name is found nowhere. The message quotes it as it was
  // typed.
  EXPECT_EQ(history_refusal(rows, request(std::nullopt, std::nullopt, "nse")),
            "This calibration's runs have no nse score. Choose NSE, KGE, RMSE or PBIAS.");
  // A share out of range is refused, unlike a quantile, which is clamped. Zero is excluded, while
  // 1.0 is accepted.
  for (double keep : {0.0, -0.2, 1.5})
    EXPECT_EQ(history_refusal(rows, request(keep)), "The share of runs to keep must be above 0 and at most 1.") << keep;
  // The metric check comes first.
  EXPECT_EQ(history_refusal(rows, request(0.0, std::nullopt, "KGE")),
            "This calibration's runs have no KGE score. Choose NSE, KGE, RMSE or PBIAS.");
}

TEST(CalibrationHistoryRows, NeedAtLeastTwoRows) {
  // Yields true only for the exact refusal; a call that succeeds and one refused with other words
  // both give false.
  auto too_few = [](const json::value& answer) {
    try {
      st::calibration_history_rows(answer);
    } catch (const tolvane::AppError& e) {
      return e.status() == 400 && e.text() == "This calibration does not have enough saved parameter samples.";
    }
    return false;
  };
  // A missing history, one that is not a list and one with a single row all get the same refusal.
  EXPECT_TRUE(too_few(json::object{}));
  EXPECT_TRUE(too_few(json::object{{"history", "x"}}));
  EXPECT_TRUE(too_few(json::object{{"history", json::array{row(1.0, {})}}}));
  // Two rows that cannot be scored are still enough to answer.
  auto rows = st::calibration_history_rows(json::object{{"history", json::array{row(std::nullopt, {}), row(std::nullopt, {})}}});
  // The minimum concerns rows, not scores, so this history passes and glue answers with a total of
  // zero.
  EXPECT_EQ(st::glue(rows, request()).at("n_total").as_uint64(), 0u);
}

TEST(ParameterUncertainty, StatisticsPerParameter) {
  json::array rows;
  rows.push_back(row(0.1, {{"K", 1}, {"C", 2.0}, {"S", 7}}));
  rows.push_back(row(std::nullopt, {{"K", 2}, {"C", 2.0}, {"S", nullptr}}));  // failed runs count too
  auto out = st::parameter_uncertainty_from_history(rows);
  EXPECT_EQ(json::write_compact(out.at("parameter_names")), R"(["K","C","S"])");
  // K has the values 1 and 2, so the population deviation is 0.5, and p05 interpolates between
  // them: 1 + 0.05 × 1 = 1.05. The null for S is skipped, not read as zero, which leaves the
  // single value 7.
  EXPECT_EQ(json::write_compact(out.at("parameters")),
            R"({"K":{"mean":1.5,"std":0.5,"min":1.0,"max":2.0,"p05":1.05,"p95":1.95},)"
            R"("C":{"mean":2.0,"std":0.0,"min":2.0,"max":2.0,"p05":2.0,"p95":2.0},)"
            R"("S":{"mean":7.0,"std":0.0,"min":7.0,"max":7.0,"p05":7.0,"p95":7.0}})");
  // K with itself computes to 1 within rounding; constant C and single-valued S fall back
  // to exactly 1 on the diagonal and 0 elsewhere.
  const auto& m = out.at("correlation_matrix").as_array();
  EXPECT_NEAR(m[0].as_array()[0].as_double(), 1.0, 1e-12);
  EXPECT_EQ(json::write_compact(m[0].as_array()[1]), "0.0");
  EXPECT_EQ(json::write_compact(m[1]), "[0.0,1.0,0.0]");
  EXPECT_EQ(json::write_compact(m[2]), "[0.0,0.0,1.0]");
  // Counts history rows, so it stays 2 although S has only one number.
  EXPECT_EQ(out.at("n_samples").as_uint64(), 2u);
  EXPECT_EQ(out.at("label").as_string(), "Calibration trajectory statistics");
  EXPECT_EQ(out.at("source").as_string(), "calibration_trajectory");
  EXPECT_EQ(out.at("note").as_string(),
            "Spread and correlation of the parameter values the calibration search visited. This is not a posterior "
            "distribution: it reflects where the search went, not how uncertain each parameter is.");
}

TEST(ParameterUncertainty, CorrelationPairsValuesOfTheSameEvaluation) {
  json::array rows;
  // The second evaluation has no B. Matching the two lists by position would pair B's 30 with A's
  // 2 and 12 with 4, and the correlation would fall well short of 1.
  const std::vector<std::optional<double>> b_values = {10, std::nullopt, 30, 40, 12};
  const std::vector<double> a_values = {1, 2, 3, 4, 1.2};
  for (std::size_t i = 0; i < a_values.size(); ++i) {
    json::object params{{"A", a_values[i]}, {"Down", -3 * a_values[i]}};
    // B is left out of the row entirely when it has no value. It is added after Down, which
    // explains its place at the end of the parameter names.
    if (b_values[i]) params["B"] = *b_values[i];
    rows.push_back(row(0.0, std::move(params)));
  }
  auto out = st::parameter_uncertainty_from_history(rows);
  EXPECT_EQ(json::write_compact(out.at("parameter_names")), R"(["A","Down","B"])");
  const auto& m = out.at("correlation_matrix").as_array();
  auto cell = [&](std::size_t i, std::size_t j) { return m.at(i).as_array().at(j).as_double(); };
  // B = 10 A in every evaluation that tried B: a perfect correlation, though B's own list
  // is shorter than A's.
  EXPECT_NEAR(cell(0, 2), 1.0, 1e-12);
  EXPECT_NEAR(cell(2, 0), 1.0, 1e-12);
  EXPECT_NEAR(cell(0, 1), -1.0, 1e-12);
  EXPECT_NEAR(cell(1, 2), -1.0, 1e-12);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(cell(i, i), 1.0, 1e-12);
    // The comparison is exact, so both halves of the matrix must hold identical values, not merely
    // close ones.
    for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(cell(i, j), cell(j, i));
  }
}

TEST(ParameterUncertainty, RowsWithoutNumbersGiveAnEmptyAnswer) {
  // A text value does not make A a parameter here, whereas glue still lists such a name without a
  // range. The rows count as samples all the same.
  json::array rows{row(1.0, {{"A", "x"}}), row(2.0, {})};
  auto out = st::parameter_uncertainty_from_history(rows);
  EXPECT_EQ(json::write_compact(out.at("parameter_names")), "[]");
  EXPECT_EQ(json::write_compact(out.at("parameters")), "{}");
  EXPECT_EQ(json::write_compact(out.at("correlation_matrix")), "[]");
  EXPECT_EQ(out.at("n_samples").as_uint64(), 2u);
}
