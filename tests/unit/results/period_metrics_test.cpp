/*
 * Checks the scores computed from a run's hydrographs, for the whole run or a named evaluation
 * period, and their agreement with the scores Raven prints. Hydrograph columns are paired first,
 * each pair is scored over the rows that have both values, and the top-level figures repeat those
 * of the default pair. Without a hydrograph file the answer falls back on Diagnostics.csv; where
 * both exist, Raven's printed score replaces the computed one unless it is out of date.
 */
#include "services/results/hydrographs.hpp"
#include "services/results/metrics.hpp"
#include "services/results/pairing.hpp"

#include "support/json_fields.hpp"
#include "support/project_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace tolvane::results {
namespace {

namespace fs = std::filesystem;
using testing::app_failure;

using tolvane::testing::keys_of;

// NaN stands for a metric that is not in the list. As it equals nothing, itself included, an
// EXPECT_EQ against it fails instead of passing by accident.
double metric(const json::value& list, std::string_view name) {
  for (const auto& m : list.as_array())
    if (m.at("name").as_string() == name) return m.at("value").as_double();
  return std::nan("");
}

// Rounded as Raven prints its scores.
double printed(double v, int digits) { return std::round(v * std::pow(10.0, digits)) / std::pow(10.0, digits); }

class PeriodScores : public testing::ProjectFixture {
 protected:
  json::object metrics(std::optional<std::string_view> period = std::nullopt) {
    return metrics_for_period(store_, id_, period);
  }
  void fixture_output(const std::string& run) { copy_fixture("raven-output/" + run, output()); }
  void fixture_model(const std::string& model) { copy_fixture("raven-models/" + model, this->model()); }
};

// The order counts, since the answer's keys are compared as a vector. An answer with notes has
// that key after these.
const std::vector<std::string> kHydrographKeys{"metrics",
                                               "default_pair_id",
                                               "pair_metrics",
                                               "unpaired_observations",
                                               "simulated_options",
                                               "pair_overrides",
                                               "has_observed_data",
                                               "nash_sutcliffe",
                                               "rmse",
                                               "pairs",
                                               "message",
                                               "step_minutes"};

// Raven's printed score stands in for the computed one of its gauge and period, unless its
// Diagnostics.csv is older than the hydrographs (left from an earlier run).
TEST_F(PeriodScores, RavensOwnScoreWhereItPrintedOneForTheSameRun) {
  // Three rows have both values, each 0.5 apart. By the usual formula that is 1 - 0.75 / 2.6667 =
  // 0.71875 for NSE, so an answer of 0.123456 has to come from Diagnostics.csv.
  write_output("Hydrographs.csv",
               "time,date,hour,precip [mm/day],Sub7 [m3/s],Sub7 (observed) [m3/s]\n"
               "0,2001-01-01,00:00:00.00,---,1,\n1,2001-01-02,00:00:00.00,0,2,2.5\n"
               "2,2001-01-03,00:00:00.00,0,3,2.5\n3,2001-01-04,00:00:00.00,0,4,4.5\n");
  // The column carries the name Sub7 and Raven's row the id 7; this table ties the two together.
  write_model("model.rvh", ":SubBasins\n  :Attributes NAME DOWNSTREAM_ID GAUGED\n  7 Sub7 -1 1\n:EndSubBasins\n");
  write_output("Diagnostics.csv",
               "observed_data_series,filename,DIAG_NASH_SUTCLIFFE,DIAG_KLING_GUPTA,\n"
               "HYDROGRAPH_ALL[7],obs.rvt,0.123456,-1e+99,\n");
  auto source_of = [](const json::value& answer, std::string_view name) {
    for (const auto& m : answer.at("pair_metrics").at(0).at("metrics").as_array())
      if (m.at("name").as_string() == name) return std::string(m.at("source").as_string());
    return std::string("-");
  };
  auto answer = metrics();
  ASSERT_EQ(answer.at("pair_metrics").as_array().size(), 1u) << json::write_compact(answer);
  EXPECT_EQ(answer.at("pair_metrics").at(0).at("subbasin_id"), "7");
  EXPECT_EQ(answer.at("nash_sutcliffe").as_double(), 0.123456);
  EXPECT_EQ(source_of(answer, "NSE"), "raven");
  EXPECT_EQ(source_of(answer, "KGE"), "computed") << "Raven's -1e99 is no score";
  EXPECT_EQ(source_of(answer, "RMSE"), "computed");

  // Set relative to the other file's time, so the result does not hang on the clock or on how fast
  // the files were written.
  fs::last_write_time(output() / "Diagnostics.csv", fs::last_write_time(output() / "Hydrographs.csv") - std::chrono::minutes(5));
  answer = metrics();
  EXPECT_EQ(source_of(answer, "NSE"), "computed");
  EXPECT_NE(answer.at("nash_sutcliffe").as_double(), 0.123456);
}

TEST_F(PeriodScores, AgreesWithRavensOwnScoresOnTheFixtures) {
  TOLVANE_REQUIRE_FIXTURES();
  struct Case {
    const char* run;
    std::vector<std::pair<double, double>> raven;  // Diagnostics.csv: NSE and RMSE (nan: not written)
    int rmse_digits;
    // Raven scores its unrounded flows, the hydrograph file holds six significant digits:
    // on the small Nith flows that moves the sixth decimal of NSE.
    double nse_tolerance;
  };
  const Case cases[] = {
      {"Salmon_HBV", {{0.608339, 29.435}}, 3, 0.0},
      {"Salmon_GR4J", {{0.511214, 32.8827}}, 4, 0.0},
      {"Nith", {{0.343969, std::nan("")}, {0.345288, std::nan("")}}, 0, 2e-6},
  };
  for (const auto& c : cases) {
    testing::TempDir scratch;
    project_store::ProjectStore store(scratch.path() / "store");
    project_store::ProjectCreate create;
    create.name = c.run;
    std::string id = store.create(create).id;
    copy_fixture(std::string("raven-output/") + c.run, store.output_dir(id));
    auto answer = metrics_for_period(store, id, std::nullopt);
    EXPECT_EQ(keys_of(answer), kHydrographKeys) << c.run;
    // Raven's daily runs: the counts of the scores' records are days.
    EXPECT_EQ(answer.at("step_minutes"), 1440) << c.run;
    const auto& pairs = answer.at("pair_metrics").as_array();
    ASSERT_EQ(pairs.size(), c.raven.size()) << c.run;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      double nse = pairs[i].at("nash_sutcliffe").as_double();
      EXPECT_EQ(metric(pairs[i].at("metrics"), "NSE"), nse);
      // Zero tolerance asks for the same six printed decimals; a difference below that, as between
      // 0.6083391 and 0.608339, is rounded away.
      if (c.nse_tolerance == 0.0) {
        EXPECT_EQ(printed(nse, 6), c.raven[i].first) << c.run;
      } else {
        EXPECT_NEAR(nse, c.raven[i].first, c.nse_tolerance) << c.run;
      }
      // NaN would not compare equal to anything, so a score Raven did not write has to be skipped.
      if (!std::isnan(c.raven[i].second)) {
        EXPECT_EQ(printed(pairs[i].at("rmse").as_double(), c.rmse_digits), c.raven[i].second) << c.run;
      }
    }
    EXPECT_EQ(answer.at("default_pair_id").as_string(), "obs-sim-0");
    EXPECT_TRUE(answer.at("message").is_null());
  }
}

// The model folder is copied along with the output because observation weights are declared in the
// model files, not in the hydrograph file.
TEST_F(PeriodScores, AWeightedModelScoresAsRavenDoes) {
  TOLVANE_REQUIRE_FIXTURES();
  fixture_output("Salmon_GR4J_weighted");
  fixture_model("Salmon_GR4J_weighted");
  auto answer = metrics();
  EXPECT_EQ(answer.at("pairs").as_uint64(), 14365u);
  for (const auto& raven : testing::kWeightedGr4jScores)
    EXPECT_AS_RAVEN_PRINTS(metric(answer.at("metrics"), raven.name), raven.value) << raven.name;
}

TEST_F(PeriodScores, SalmonHbvAnswerInDetail) {
  TOLVANE_REQUIRE_FIXTURES();
  fixture_output("Salmon_HBV");
  auto answer = metrics();
  const auto& pair = answer.at("pair_metrics").as_array()[0].as_object();
  EXPECT_EQ(keys_of(pair), (std::vector<std::string>{"pair_id", "label", "observation_type", "subbasin_id",
                                                      "observed_label", "observed_file", "simulated_label",
                                                      "simulated_column", "available", "ready", "metrics",
                                                      "pairing_source", "aligned_count", "nash_sutcliffe", "rmse"}));
  EXPECT_EQ(pair.at("label").as_string(), "hbv (observed) [m3/s] vs hbv [m3/s]");
  EXPECT_EQ(pair.at("subbasin_id").as_string(), "1");
  EXPECT_EQ(pair.at("pairing_source").as_string(), "auto");
  EXPECT_EQ(pair.at("aligned_count").as_uint64(), 19122u);
  EXPECT_EQ(answer.at("pairs").as_uint64(), 19122u);
  EXPECT_EQ(answer.at("metrics").as_array().size(), 8u);
  EXPECT_EQ(json::write_compact(answer.at("simulated_options")), R"(["hbv [m3/s]"])");
  EXPECT_EQ(json::write_compact(answer.at("pair_overrides")), "{}");
  // The top-level figures are those of the default pair, and diagnostics() returns the same list
  // as the whole-run metrics.
  EXPECT_EQ(answer.at("nash_sutcliffe"), pair.at("nash_sutcliffe"));
  EXPECT_EQ(diagnostics(store_, id_), answer.at("metrics").as_array());
}

TEST_F(PeriodScores, EmptyOutputFolder) {
  auto answer = metrics();
  // Compared as one text, so an added, dropped or reordered key shows. Unknown values are null,
  // lists empty and counts zero. The last piece needs the xx delimiter because its text has a
  // closing bracket followed by a quote, which would end a plain raw string.
  EXPECT_EQ(json::write_compact(answer),
            R"({"metrics":[],"default_pair_id":null,"pair_metrics":[],"unpaired_observations":[],)"
            R"("simulated_options":[],"pair_overrides":{},"has_observed_data":false,"nash_sutcliffe":null,)"
            R"("rmse":null,"pairs":0,"message":"No hydrograph series available yet (no Hydrographs.csv or )"
            R"(Hydrographs.tb0 in )" + output().string() + R"xx()","step_minutes":null})xx");
  EXPECT_TRUE(diagnostics(store_, id_).empty());
  EXPECT_EQ(app_failure([&] { metrics_for_period(store_, "nope", std::nullopt); }),
            std::make_pair(404, std::string("Project not found")));
}

TEST_F(PeriodScores, WithoutAUsablePair) {
  write_output("Hydrographs.csv", "date,A [m3/s],B [m3/s]\n2000-01-01,1,2\n");
  auto answer = metrics();
  EXPECT_FALSE(answer.at("has_observed_data").as_bool());
  EXPECT_EQ(json::write_compact(answer.at("simulated_options")), R"(["A [m3/s]","B [m3/s]"])");
  EXPECT_EQ(answer.at("message").as_string(), "Need both observed and simulated series to compute metrics");

  // X and Y match neither A nor B by name, and with two observed columns the single-pair rule does
  // not apply. Observations count as present although none can be scored.
  write_output("Hydrographs.csv", "date,X (observed),Y (observed),A,B\n2000-01-01,1,2,3,4\n");
  answer = metrics();
  EXPECT_TRUE(answer.at("has_observed_data").as_bool());
  EXPECT_EQ(json::write_compact(answer.at("unpaired_observations")),
            R"j([{"station_id":"X (observed)","pair_id":"obs-sim-0","label":"X (observed)",)j"
            R"j("reason":"Select a simulated hydrograph column for this observation."},)j"
            R"j({"station_id":"Y (observed)","pair_id":"obs-sim-1","label":"Y (observed)",)j"
            R"j("reason":"Select a simulated hydrograph column for this observation."}])j");
  EXPECT_EQ(answer.at("message").as_string(), "Need both observed and simulated series to compute metrics");
}

TEST_F(PeriodScores, TheDefaultPairIsTheFirstAvailableOne) {
  // S1 has a simulated value on each day but no observation, so its pair has no row to score and
  // the default moves on to S2. The empty pair stays in the list with null scores, which differ
  // from a score of 0.
  write_output("Hydrographs.csv",
               "date,S1 (observed),S2 (observed),S1,S2\n"
               "2000-01-01,,1,5,1.5\n2000-01-02,,2,5,2.5\n2000-01-03,,3,5,2\n");
  auto answer = metrics();
  const auto& pairs = answer.at("pair_metrics").as_array();
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_FALSE(pairs[0].at("available").as_bool());
  EXPECT_EQ(pairs[0].at("aligned_count").as_uint64(), 0u);
  EXPECT_TRUE(pairs[0].at("nash_sutcliffe").is_null());
  EXPECT_TRUE(pairs[0].at("metrics").as_array().empty());
  EXPECT_EQ(answer.at("default_pair_id").as_string(), "obs-sim-1");
  EXPECT_EQ(answer.at("pairs").as_uint64(), 3u);
  EXPECT_EQ(answer.at("metrics"), pairs[1].at("metrics"));
  EXPECT_EQ(answer.at("rmse"), pairs[1].at("rmse"));
}

// NSE divides by the spread of the observations around their mean, here 0, so there is no value to
// give. RMSE needs no spread: errors of 2 and 1 give the root of 5 / 2, about 1.58.
TEST_F(PeriodScores, ConstantObservationsHaveNoNashSutcliffe) {
  write_output("Hydrographs.csv", "date,S (observed),S\n2000-01-01,3,1\n2000-01-02,3,2\n");
  auto pair = metrics().at("pair_metrics").as_array()[0];
  EXPECT_TRUE(pair.at("nash_sutcliffe").is_null());
  EXPECT_TRUE(pair.at("rmse").is_number());
}

// Every row holds both values, seven in all, so a change in the count comes from the period alone.
// The rows sit on both edges of CAL, inside it and outside it, and the last has no readable date.
class Windows : public PeriodScores {
 protected:
  void SetUp() override {
    write_model("model.rvi",
                ":EvaluationPeriod CAL 2000-01-02 2000-01-03\n"
                ":EvaluationPeriod LATE 2001-01-01 2001-12-31\n"
                ":EvaluationPeriod ONEDAY 2000-01-02 2000-01-02\n");
    write_output("Hydrographs.csv",
                 "date,hour,S (observed),S\n"
                 "2000-01-01,00:00:00,1,1\n"
                 "2000-01-02,00:00:00,2,2.5\n"
                 "2000-01-02,12:00:00,3,3\n"
                 "2000-01-03,00:00:00,4,4\n"
                 "2000-01-03,23:00:00,5,5\n"
                 "2000-01-04,00:00:00,6,6\n"
                 "someday,,7,7\n");
  }
  std::uint64_t count(std::optional<std::string_view> period) {
    return metrics(period).at("pair_metrics").as_array()[0].at("aligned_count").as_uint64();
  }
};

// CAL drops 01-02 00:00 and keeps 01-02 12:00 and 01-03 00:00; 01-03 23:00 is past its end, so 2
// remain. An undeclared name such as nope, or an empty one, falls back to the whole run instead of
// failing.
TEST_F(Windows, RavensWindowAndTheWholeRun) {
  // Raven's window: after the first day's midnight up to the last day's midnight.
  EXPECT_EQ(count(std::string_view("CAL")), 2u);
  EXPECT_EQ(count(std::string_view("cal")), 2u);
  // The whole run scores every aligned value, stamps that do not read included.
  for (std::optional<std::string_view> whole :
       {std::optional<std::string_view>{}, std::optional<std::string_view>{"ALL"},
        std::optional<std::string_view>{"all"}, std::optional<std::string_view>{"nope"},
        std::optional<std::string_view>{""}, std::optional<std::string_view>{" all"}})
    EXPECT_EQ(count(whole), 7u);
}

// No row falls in 2001. The pair is still listed, but as unavailable, and so it is not made the
// default.
TEST_F(Windows, AWindowOutsideTheRunLeavesNoDefaultPair) {
  auto answer = metrics(std::string_view("LATE"));
  EXPECT_FALSE(answer.at("pair_metrics").as_array()[0].at("available").as_bool());
  EXPECT_TRUE(answer.at("default_pair_id").is_null());
  EXPECT_EQ(answer.at("message").as_string(), "Need both observed and simulated series to compute metrics");
}

// After 01-02 00:00 and up to 01-02 00:00 leaves nothing, even for the row stamped exactly then.
// The message names this cause instead of the general one about missing series.
TEST_F(Windows, AOneDayWindowSaysWhyNothingIsScored) {
  auto answer = metrics(std::string_view("ONEDAY"));
  EXPECT_TRUE(answer.at("default_pair_id").is_null());
  EXPECT_EQ(answer.at("message").as_string(),
            "The evaluation period ONEDAY starts and ends on 2000-01-02, so it holds no time step to score. Give it "
            "an end date after its start date in the .rvi.");
}

// A named period has to be looked up in the .rvi, so it fails with 500 when just an empty
// Model.RVI is there. The whole run needs no such lookup and still scores 7 rows.
TEST_F(Windows, ANamedPeriodNeedsAReadableRvi) {
  fs::remove(model() / "model.rvi");
  write_model("Model.RVI", "");
  EXPECT_EQ(app_failure([&] { metrics(std::string_view("x")); }).first, 500);
  EXPECT_EQ(count(std::nullopt), 7u);
}

TEST_F(PeriodScores, ObservationsFromTheModelFolderComeFirst) {
  write_output("run1_Hydrographs.csv", "date,Sub1 [m3/s],Sub2 [m3/s]\n2000-01-01,1,2\n2000-01-02,2,3\n2000-01-03,3,4\n");
  write_model("observed.csv", "date,flow\n2000-01-01,1.5\n2000-01-02,2.5\n");
  auto series = read_hydrographs(store_, id_);
  ASSERT_EQ(series.size(), 3u);
  // The observations are laid on the run's time stamps: 01-03 has no entry in observed.csv and
  // becomes null, so the values keep the length of the timestamps.
  EXPECT_EQ(json::write_compact(series[0]),
            R"({"variable":"flow","unit":"m³/s","role":"observed","source":"project_input","file":"observed.csv",)"
            R"("timestamps":["2000-01-01","2000-01-02","2000-01-03"],"values":[1.5,2.5,null]})");
  EXPECT_EQ(series[1].at("source").as_string(), "run1_Hydrographs.csv");
  // Two simulated columns with other station names: the observation stays unpaired.
  EXPECT_EQ(metrics().at("unpaired_observations").as_array().size(), 1u);

  // An observed column in the file wins over the model folder.
  write_output("run1_Hydrographs.csv", "date,Sub1 (observed) [m3/s],Sub1 [m3/s]\n2000-01-01,1,2\n");
  EXPECT_EQ(read_hydrographs(store_, id_).size(), 2u);
  // Forcing columns alone give no time stamps to align to.
  write_output("run1_Hydrographs.csv", "date,precip,temp\n2000-01-01,1,2\n");
  EXPECT_EQ(read_hydrographs(store_, id_).size(), 2u);
}

// No hydrograph file is written here, which leaves Raven's Diagnostics.csv as the source of
// scores.
class RavensOwnScores : public PeriodScores {
 protected:
  void SetUp() override {
    // Three rows: a water level and a flow for the whole run, and the flow for CAL_A. The
    // differing figures show which row an answer came from.
    write_output("run1_Diagnostics.csv",
                 "observed_data_series,filename,DIAG_NASH_SUTCLIFFE,DIAG_RMSE,\n"
                 "WATER_LEVEL_ALL[3],/m/wl.rvt,0.1,0.2,\n"
                 "HYDROGRAPH_ALL[36],/m/q36.rvt,0.343969,9.88,\n"
                 "HYDROGRAPH_CAL_A[36],/m/q36.rvt,0.5,7.5,\n");
    write_model("model.rvi", ":EvaluationPeriod CAL_A 2000-01-01 2000-12-31\n");
  }
};

// The water level row stands first in the file, yet the hydrograph row leads the series and
// supplies NSE 0.343969 and not 0.1. Two of the three rows are listed, as the one for CAL_A
// belongs to another period.
TEST_F(RavensOwnScores, FallBackWhenHydrographOutputIsOff) {
  auto answer = metrics();
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"metrics", "diagnostics_series", "default_pair_id",
                                                        "pair_metrics", "unpaired_observations", "simulated_options",
                                                        "pair_overrides", "has_observed_data", "nash_sutcliffe",
                                                        "rmse", "pairs", "source", "diagnostics_file", "message",
                                                        "step_minutes"}));
  EXPECT_EQ(answer.at("nash_sutcliffe").as_double(), 0.343969);
  EXPECT_EQ(answer.at("rmse").as_double(), 9.88);
  EXPECT_EQ(answer.at("source").as_string(), "raven_diagnostics");
  EXPECT_EQ(answer.at("diagnostics_file").as_string(), "run1_Diagnostics.csv");
  EXPECT_EQ(answer.at("message").as_string(), "Scores from Raven's run1_Diagnostics.csv; hydrograph output is turned off.");
  EXPECT_EQ(json::write_compact(answer.at("diagnostics_series").as_array()[0]),
            R"({"series":"HYDROGRAPH_ALL[36]","kind":"HYDROGRAPH","subbasin_id":"36","observed_file":"/m/q36.rvt",)"
            R"("label":"Hydrograph, subbasin 36","metrics":[{"name":"NSE","value":0.343969,)"
            R"("description":"Nash–Sutcliffe efficiency","source":"raven"},{"name":"RMSE","value":9.88,)"
            R"("description":"Root mean square error","source":"raven"}]})");
  EXPECT_EQ(answer.at("diagnostics_series").as_array().size(), 2u);
  EXPECT_EQ(diagnostics(store_, id_), answer.at("metrics").as_array());
}

// HYDROGRAPH_CAL_A cannot be split by its underscores alone: cut at the last one, the period would
// be A. The period declared in the .rvi settles it.
TEST_F(RavensOwnScores, PeriodsOfTheDiagnosticsFile) {
  // The declared period with an underscore is matched whole.
  EXPECT_EQ(metrics(std::string_view("cal_a")).at("nash_sutcliffe").as_double(), 0.5);
  // The file has no row for VAL, and the whole-run row is not put in its place; the answer is the
  // usual one for missing hydrographs.
  auto none = metrics(std::string_view("VAL"));
  EXPECT_TRUE(none.at("message").as_string().starts_with("No hydrograph series available yet (no Hydrographs.csv"));
  EXPECT_FALSE(none.contains("source"));
}

// The stored text is malformed, so reading it must fail with 500. The whole run is answered from
// Diagnostics.csv without that file; VAL finds no row there, goes on to the hydrograph path and
// meets the error.
TEST_F(RavensOwnScores, StoredOverridesAreNotReadOnThisPath) {
  testing::write_file(store_.state_dir(id_) / kPairOverridesFile, "[1]");
  EXPECT_EQ(json::write_compact(metrics().at("pair_overrides")), "{}");
  EXPECT_EQ(app_failure([&] { metrics(std::string_view("VAL")); }).first, 500);
}

TEST_F(PeriodScores, WeightZeroObservationsAreLeftOutWithANote) {
  write_model("model.rvi", ":StartDate 2000-01-01 00:00:00\n");
  write_model("model.rvh",
              ":SubBasins\n  :Attributes NAME DOWNSTREAM_ID PROFILE REACH_LENGTH GAUGED\n"
              "  :Units none none none km none\n  59 Turtle -1 NONE _AUTO 1\n:EndSubBasins\n");
  write_model("model.rvt", ":RedirectToFile data_obs/Turtle_Weights.rvt\n");
  // The block starts on 01-01 with a step of 1 day, so its five weights 0, 0, 0, 1, 1 belong to
  // 01-01 through 01-05.
  write_model("data_obs/Turtle_Weights.rvt",
              ":ObservationWeights HYDROGRAPH 59 m3/s # warm-up left out\n"
              "2000-01-01 0:00:00 1 5\n0\n0\n0\n1\n1\n:EndObservationWeights\n");
  // Of the three days with weight 0, 01-01 has no observation, so the note counts 2. 01-04 and
  // 01-05 remain, where both values agree and RMSE is 0; the 9 against 1 on 01-02 would show at
  // once if it were scored.
  write_output("Hydrographs.csv",
               "time,date,hour,precip [mm/day],Turtle [m3/s],Turtle (observed) [m3/s]\n"
               "0,2000-01-01,00:00:00.00,---,1,\n"
               "1,2000-01-02,00:00:00.00,0,9,1\n"
               "2,2000-01-03,00:00:00.00,0,1,2\n"
               "3,2000-01-04,00:00:00.00,0,3,3\n"
               "4,2000-01-05,00:00:00.00,0,4,4\n");
  auto answer = metrics();
  const auto& pair = answer.at("pair_metrics").as_array()[0];
  EXPECT_EQ(pair.at("aligned_count").as_uint64(), 2u);
  EXPECT_EQ(pair.at("rmse").as_double(), 0.0);
  // kHydrographKeys has no such key: it is appended when there is something to note.
  EXPECT_EQ(keys_of(answer).back(), "notes");
  EXPECT_EQ(json::write_compact(answer.at("notes")),
            R"(["Turtle (observed) [m3/s]: 2 observations that the model weights 0 (:ObservationWeights) are left )"
            R"(out of the scores, as Raven leaves them out of its own."])");
  // The hydrographs themselves keep every observation.
  EXPECT_EQ(json::write_compact(read_hydrographs(store_, id_)[2].at("values")), "[null,1.0,2.0,3.0,4.0]");
}

}  // namespace
}  // namespace tolvane::results
