/*
 * Exercises the scoring of a Raven run by writing small hydrograph files into temporary folders
 * and reading them back through score_output and simulated_series. The output folder supplies the
 * simulated column; the observed one comes from the same file or, failing that, from the model
 * folder. A result exists once enough rows hold both values, so the tests check the pair count and
 * the metrics on success and an empty result otherwise. One test compares against scores from
 * Raven itself, and the last covers the sign that turns a metric into a score to maximise.
 */
#include "services/model_runner/score.hpp"
#include "run_helpers.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tolvane::model_runner {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// A Raven hydrograph file: one row per day, the columns given as (header, values); a NaN
// value leaves the cell empty.
std::string hydrographs(const std::vector<std::pair<std::string, std::vector<double>>>& columns, std::size_t rows) {
  std::string text = "time,date,hour,precip [mm/day]";
  for (const auto& [header, values] : columns) text += "," + header;
  text += "\n";
  for (std::size_t i = 0; i < rows; ++i) {
    char date[32];
    // Using 28 days per month keeps every date real, February included. Row 30 gives 30 / 28 + 1 =
    // 2 and 30 % 28 + 1 = 3, so 2000-02-03.
    std::snprintf(date, sizeof date, "2000-%02zu-%02zu", i / 28 + 1, i % 28 + 1);
    // The first row has dashes instead of a precipitation number, so the reader must cope with
    // text in a column it doesn't score.
    text += std::to_string(i) + "," + date + ",00:00:00.00," + (i == 0 ? "---" : "0");
    for (const auto& [header, values] : columns) {
      text += ",";
      // The size check comes first, so a short list is never read past its end. An empty list
      // gives a column with a header and no values.
      if (i < values.size() && !std::isnan(values[i])) text += std::to_string(values[i]);
    }
    text += "\n";
  }
  return text;
}

// The values stay between 5 and 15, so logarithms and divisions by the observed flow are defined.
// The phase alone decides how well two waves fit.
std::vector<double> wave(std::size_t n, double phase) {
  std::vector<double> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(10.0 + 5.0 * std::sin(0.1 * static_cast<double>(i) + phase));
  return v;
}

// Keeps the object's own order, so a comparison with a list checks the order of the metrics as
// well as their names.
std::vector<std::string> keys(const json::object& o) {
  std::vector<std::string> k;
  for (const auto& kv : o) k.emplace_back(kv.key());
  return k;
}

// tmp has to be declared first, because the other two paths are built from it and members are
// initialised in declaration order.
struct Folders {
  testing::TempDir tmp;
  fs::path out = tmp.path() / "out";
  fs::path model = tmp.path() / "model";
  Folders() {
    fs::create_directories(out);
    fs::create_directories(model);
  }
};

TEST(ScoreOutput, TheFirstSimulatedColumnAgainstTheFirstObservedOne) {
  Folders f;
  // The phase shift of 0.2 makes the fit good but not perfect, which is why NSE must come out
  // below 1.
  const auto sim = wave(100, 0.0), obs = wave(100, 0.2);
  write_file(f.out / "Hydrographs.csv", hydrographs({{"Sub1 [m3/s]", sim}, {"Sub1 (observed) [m3/s]", obs}}, 100));
  auto score = score_output(f.out, f.model);
  ASSERT_TRUE(score);
  EXPECT_EQ(score->pairs, 100u);
  EXPECT_EQ(keys(score->metrics),
            (std::vector<std::string>{"NSE", "KGE", "LOG_NSE", "PBIAS", "R2", "RMSE", "PEAK_ERROR", "VOLUME_ERROR"}));
  EXPECT_LT(score->metrics.at("NSE").as_double(), 1.0);

  // A second simulated column changes nothing; only the first is scored.
  write_file(f.out / "Hydrographs.csv",
             hydrographs({{"Sub1 [m3/s]", sim}, {"Sub2 [m3/s]", obs}, {"Sub1 (observed) [m3/s]", obs}}, 100));
  // Sub2 holds exactly the observed values here, so scoring it by mistake would raise NSE to 1 and
  // the metrics would no longer match.
  auto again = score_output(f.out, f.model);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->metrics, score->metrics);
}

TEST(ScoreOutput, RowsWithoutBothValuesAreNoPairs) {
  Folders f;
  auto obs = wave(10, 0.3);
  // Two of the ten observed cells become empty, which leaves 8 pairs.
  obs[2] = obs[5] = std::nan("");
  write_file(f.out / "Hydrographs.csv", hydrographs({{"Sub1 [m3/s]", wave(10, 0)}, {"Sub1 (observed) [m3/s]", obs}}, 10));
  ASSERT_TRUE(score_output(f.out, f.model));
  EXPECT_EQ(score_output(f.out, f.model)->pairs, 8u);

  std::vector<double> one(10, std::nan(""));
  one[4] = 3.0;
  write_file(f.out / "Hydrographs.csv", hydrographs({{"Sub1 [m3/s]", wave(10, 0)}, {"Sub1 (observed) [m3/s]", one}}, 10));
  EXPECT_FALSE(score_output(f.out, f.model));  // one pair is not enough
  one[7] = 4.0;
  write_file(f.out / "Hydrographs.csv", hydrographs({{"Sub1 [m3/s]", wave(10, 0)}, {"Sub1 (observed) [m3/s]", one}}, 10));
  // Rows 4 and 7 now have both values, and two pairs are the fewest that give a score.
  auto two = score_output(f.out, f.model);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->pairs, 2u);
}

TEST(ScoreOutput, WithoutAnObservedColumnTheModelsObservationsAreUsed) {
  Folders f;
  write_file(f.out / "Hydrographs.csv", hydrographs({{"Sub1 [m3/s]", wave(30, 0)}}, 30));
  EXPECT_FALSE(score_output(f.out, f.model));
  // This file goes into the model folder, not the output folder. The hydrograph file still has no
  // observed column, so all 30 pairs must come from here.
  write_file(f.model / "observed_flow.csv", hydrographs({{"Sub1 (observed) [m3/s]", wave(30, 0.5)}}, 30));
  auto score = score_output(f.out, f.model);
  ASSERT_TRUE(score);
  EXPECT_EQ(score->pairs, 30u);
}

TEST(ScoreOutput, NothingToScoreGivesNothing) {
  Folders f;
  EXPECT_FALSE(score_output(f.out, f.model));  // no hydrograph file
  EXPECT_FALSE(simulated_series(f.out));
  write_file(f.out / "Hydrographs.csv", "time,date,hour\n");
  EXPECT_FALSE(score_output(f.out, f.model));
  // Text that isn't a hydrograph table must give an empty result and not an exception.
  write_file(f.out / "Hydrographs.csv", "not,a\nhydrograph");
  EXPECT_FALSE(score_output(f.out, f.model));
}

TEST(ScoreOutput, ObservationWeightsAreHonouredAsRavenHonoursThem) {
  TOLVANE_REQUIRE_FIXTURES();
  const fs::path fixtures = *testing::fixtures_dir();
  auto score = score_output(fixtures / "raven-output/Salmon_GR4J_weighted", fixtures / "raven-models/Salmon_GR4J_weighted");
  ASSERT_TRUE(score);
  EXPECT_EQ(score->pairs, 14365u);  // rows weighted by their own date
  for (const auto& raven : testing::kWeightedGr4jScores)
    EXPECT_AS_RAVEN_PRINTS(score->metrics.at(raven.name).as_double(), raven.value) << raven.name;
  // The same output of the unweighted model scores every row.
  auto unweighted = score_output(fixtures / "raven-output/Salmon_GR4J", fixtures / "raven-models/Salmon_GR4J");
  ASSERT_TRUE(unweighted);
  EXPECT_AS_RAVEN_PRINTS(unweighted->metrics.at("NSE").as_double(), 0.511214);
}

TEST(ScoreOutput, TheStationsPartnerIsScoredAndAStoredChoiceWins) {
  Folders f;
  // Against obs, a shift of 0.1 gives an NSE of about 0.99 and a shift of 2.0 one of about -1.4.
  // The bounds 0.9 and 0 therefore tell clearly which column was scored.
  const auto obs = wave(50, 0.0), near = wave(50, 0.1), far = wave(50, 2.0);
  write_file(f.out / "Hydrographs.csv",
             hydrographs({{"Sub1 [m3/s]", far}, {"Sub2 [m3/s]", near}, {"Sub2 (observed) [m3/s]", obs}}, 50));
  // The observed column belongs to Sub2, so Sub2 is scored although Sub1 comes first in the file.
  auto by_station = score_output(f.out, f.model);
  ASSERT_TRUE(by_station);
  EXPECT_GT(by_station->metrics.at("NSE").as_double(), 0.9);
  // The stored choice maps a key to the full column header, and it overrides the match by station.
  auto chosen = score_output(f.out, f.model, {{"obs-sim-0", "Sub1 [m3/s]"}});
  ASSERT_TRUE(chosen);
  EXPECT_LT(chosen->metrics.at("NSE").as_double(), 0.0);
}

TEST(SimulatedSeries, TheFirstSimulatedColumnWithItsGaps) {
  Folders f;
  std::vector<double> sim{1.0, std::nan(""), 3.0};
  // The prefix before Hydrographs.csv must not hide the file, and the observed column, though
  // empty, must not be taken for the simulated one.
  write_file(f.out / "run1_Hydrographs.csv", hydrographs({{"Sub1 [m3/s]", sim}, {"Sub1 (observed) [m3/s]", {}}}, 3));
  auto s = simulated_series(f.out);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->timestamps.size(), 3u);
  // The gap stays in place as an empty value, so values and timestamps keep matching by index.
  EXPECT_EQ(s->values, (std::vector<std::optional<double>>{1.0, std::nullopt, 3.0}));
}

TEST(ObjectiveScore, LargerIsAlwaysBetter) {
  EXPECT_EQ(objective_direction("rmse"), -1.0);
  EXPECT_EQ(objective_direction("MAE"), -1.0);
  EXPECT_EQ(objective_direction("nse"), 1.0);
  EXPECT_EQ(objective_direction(""), 1.0);
  // Bias-like metrics score as minus their distance from zero, so PBIAS -12.5 and 12.5 both give
  // -12.5. RMSE and MAE are only negated, so -2 becomes 2. The metric's letter case makes no
  // difference.
  struct Case {
    std::string metric;
    double value, score;
  } cases[] = {{"PBIAS", -12.5, -12.5}, {"pbias", 12.5, -12.5}, {"RMSE", 3.0, -3.0},     {"KGE", 0.8, 0.8},
               {"MAE", -2.0, 2.0},      {"VOLUME_ERROR", -5, -5}, {"peak_error", 5, -5}, {"MULTI", 0.4, 0.4}};
  for (const auto& c : cases) EXPECT_EQ(objective_score(c.metric, c.value), c.score) << c.metric;
}

}  // namespace
}  // namespace tolvane::model_runner
