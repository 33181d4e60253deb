#include "services/results/observation_weights.hpp"
#include "services/results/pair_scores.hpp"

#include "support/csv_text.hpp"
#include "support/project_fixture.hpp"

#include "core/app_error.hpp"
#include "core/file_env.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tolvane::results {
namespace {

using namespace std::chrono;
using testing::write_file;

tabular::DateTime day(int y, unsigned m, unsigned d, int h = 0) {
  return tabular::DateTime{local_days{year{y} / month{m} / d}} + hours{h};
}

constexpr const char* kRvh =
    ":SubBasins\n"
    "  :Attributes   NAME  DOWNSTREAM_ID PROFILE REACH_LENGTH GAUGED\n"
    "  :Units        none  none          none    km           none\n"
    "  36            Sub36 -1            default _AUTO        1\n"
    "  59,           Turtle, -1,         default, _AUTO,      1\n"
    ":EndSubBasins\n";

class Weights : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  void write(const std::string& name, std::string_view text) { write_file(dir_.path() / name, text); }
  // The weights of the model whose .rvi is "<stem>.rvi" (written empty when missing, so
  // that Raven reads "<stem>.rvt" and "<stem>.rvh").
  ObservationWeights weights(const std::string& stem) {
    if (!std::filesystem::exists(dir_.path() / (stem + ".rvi"))) write(stem + ".rvi", "");
    return ObservationWeights::read(model_reader::read(dir_.path(), stem + ".rvi"));
  }
};

// The weight and observation blocks are read through the file environment: a file it
// refuses is that error, naming the file, never a model without weights or observations.
TEST_F(Weights, AFileTheEnvironmentRefusesIsAnErrorNamingIt) {
  write("model.rvi", "");
  write("model.rvh", kRvh);
  write("model.rvt", ":RedirectToFile obs.rvt\n");
  write("obs.rvt",
        ":ObservationData HYDROGRAPH 36 m3/s\n2000-01-01 00:00:00 1 2\n1.5\n2.5\n:EndObservationData\n"
        ":ObservationWeights HYDROGRAPH 36\n2000-01-01 00:00:00 1 2\n0\n1\n:EndObservationWeights\n");
  const auto model = model_reader::read(dir_.path(), "model.rvi");
  const auto refused = [](const std::function<void()>& read) {
    try {
      read();
    } catch (const AppError& e) {
      return e.text();
    }
    return std::string("no error");
  };
  const std::string denied = "Could not read obs.rvt: Permission denied. Check the permissions of the file and of its folder.";
  files::FaultPlanEnv weights_env("denied read 1 obs.rvt");
  EXPECT_EQ(refused([&] { ObservationWeights::read(model, weights_env); }), denied);
  files::FaultPlanEnv series_env("io read 1 obs.rvt");
  EXPECT_TRUE(refused([&] { observation_series(model, series_env); }).starts_with("Could not read obs.rvt: Input/output error."));
  // Read as the environment lets it, both are there.
  EXPECT_TRUE(ObservationWeights::read(model).is_zero("Sub36 (observed) [m3/s]", day(2000, 1, 1)));
  ASSERT_EQ(observation_series(model).size(), 1u);
  EXPECT_EQ(observation_series(model)[0].values, (std::vector<double>{1.5, 2.5}));
}

TEST_F(Weights, ZeroWeightsOfRedirectedBlocksByStation) {
  write("model.rvh", kRvh);
  write("model.rvt",
        ":Gauge G\n  1.0 2.0\n:EndGauge\n"
        ":RedirectToFile data_obs/Turtle_Weights.rvt # weights\n"
        ":RedirectToFile data_obs/Turtle_Weights.rvt\n");
  write("data_obs/Turtle_Weights.rvt",
        ":ObservationWeights HYDROGRAPH 59  m3/s  #  Turtle R\n"
        "2000-01-01      0:00:00      1      5\n"
        "0\n0\n1\n0.5\n1\n"
        ":EndObservationWeights\n"
        ":ObservationWeights RESERVOIR_INFLOW 36 m3/s\n"
        "2000-01-01 00:00:00 0.5 2\n"
        "0, 1\n"
        ":EndObservationWeights\n");
  auto w = weights("model");
  ASSERT_FALSE(w.empty());
  // Weight i belongs to the row stamped with its own date (start + i steps), as Raven scores.
  EXPECT_TRUE(w.is_zero("Turtle (observed) [m3/s]", day(2000, 1, 1)));
  EXPECT_TRUE(w.is_zero("Turtle (observed) [m3/s]", day(2000, 1, 2)));
  EXPECT_FALSE(w.is_zero("Turtle (observed) [m3/s]", day(2000, 1, 3)));
  EXPECT_TRUE(w.has_partial_weights("Turtle (observed) [m3/s]"));
  EXPECT_FALSE(w.is_zero("Turtle [m3/s]", day(2000, 1, 2)));
  EXPECT_FALSE(w.covers("Sub36 (observed) [m3/s]"));
  EXPECT_TRUE(w.is_zero("Sub36 (obs. res. inflow) [m3/s]", day(2000, 1, 1)));
  EXPECT_FALSE(w.is_zero("Sub36 (obs. res. inflow) [m3/s]", day(2000, 1, 1, 12)));
  EXPECT_FALSE(w.has_partial_weights("Sub36 (obs. res. inflow) [m3/s]"));
}

TEST_F(Weights, NothingToReadIsNoWeights) {
  EXPECT_TRUE(weights("a").empty());
  EXPECT_TRUE(ObservationWeights::read(model_reader::read(dir_.path() / "missing", "a.rvi")).empty());
  write("a.rvt", ":RedirectToFile a.rvt\n:RedirectToFile missing.rvt\n:ObservationWeights HYDROGRAPH\n");
  EXPECT_TRUE(weights("a").empty());
}

// Only the files the model reads count: a weights file beside them that no file names
// leaves the scores alone, as it leaves Raven's.
TEST_F(Weights, AFileNoModelFileNamesIsNotRead) {
  write("m.rvt", ":RedirectToFile obs/flow.rvt\n");
  write("obs/flow.rvt", ":ObservationData HYDROGRAPH 7 m3/s\n2000-01-01 00:00:00 1 1\n3\n:EndObservationData\n");
  write("old_weights.rvt", ":ObservationWeights HYDROGRAPH 7 m3/s\n2000-01-01 00:00:00 1 1\n0\n:EndObservationWeights\n");
  write("obs/old_weights.rvt", ":ObservationWeights HYDROGRAPH 7 m3/s\n2000-01-01 00:00:00 1 1\n0\n:EndObservationWeights\n");
  EXPECT_TRUE(weights("m").empty());
  write("m.rvt", ":RedirectToFile obs/flow.rvt\n:RedirectToFile old_weights.rvt\n");
  EXPECT_TRUE(weights("m").is_zero("ID=7 (observed) [m3/s]", day(2000, 1, 1)));
}

TEST_F(Weights, AStationWithoutANameIsKnownByItsId) {
  write("m.rvt", ":ObservationWeights HYDROGRAPH 7 m3/s\n2000-01-01 00:00:00 1 1\n0\n:EndObservationWeights\n");
  auto w = weights("m");
  EXPECT_TRUE(w.is_zero("ID=7 (observed) [m3/s]", day(2000, 1, 1)));
}

TEST(WeightStations, OfObservedColumns) {
  auto s = ObservationWeights::station_of("Sub36 (observed) [m3/s]");
  EXPECT_EQ(s.kind, "HYDROGRAPH");
  EXPECT_EQ(s.name, "Sub36");
  s = ObservationWeights::station_of("Lake A (obs. res. inflow) [m3/s]");
  EXPECT_EQ(s.kind, "RESERVOIR_INFLOW");
  EXPECT_EQ(s.name, "Lake A");
  EXPECT_EQ(ObservationWeights::station_of("Sub36 [m3/s]").kind, "");
  EXPECT_EQ(ObservationWeights::station_of("obs_flow").kind, "");
}

// Time stamps that do not read as dates stay scored.
TEST_F(Weights, ScoringLeavesOutZeroWeights) {
  write("m.rvh", kRvh);
  write("m.rvt", ":ObservationWeights HYDROGRAPH 36\n2000-01-02 00:00:00 1 2\n1 0\n:EndObservationWeights\n");
  auto w = weights("m");
  auto table = testing::parse_table(
      "date,Sub36 (observed) [m3/s],Sub36 [m3/s]\n2000-01-02,1,2\n2000-01-03,3,4\nbad,5,6\n", "f");
  const ScoringRule rule{.window = std::nullopt, .weights = &w};
  RowTimes times(table.timestamps);
  const auto scored = scored_values(table, table.columns[0], table.columns[1], rule, times);
  EXPECT_EQ(scored.weighted_out, 1u);
  EXPECT_EQ(scored.observed, (std::vector<double>{1, 5}));
  EXPECT_EQ(scored.simulated, (std::vector<double>{2, 6}));
  EXPECT_EQ(scored_rows(table, table.columns[0], table.columns[1], rule, times), (std::vector<std::size_t>{0, 2}));
  hydrograph_csv::Column other = table.columns[0];
  other.variable = "Other (observed)";
  EXPECT_EQ(scored_values(table, other, table.columns[1], rule, times).weighted_out, 0u);
}

// On an hourly model a daily weight covers every row stamped on its date, midnight to
// 23:00; the midnight row that closes the day shows that day's observation but takes the
// next day's weight. Raven's Diagnostics.csv of an hourly copy of Salmon_GR4J_weighted
// scores exactly these rows.
TEST_F(Weights, ADailyWeightCoversTheHourlyRowsStampedOnItsDate) {
  write("m.rvh", kRvh);
  // 2000-01-02 weighted 0, the days either side 1; no weight after 2000-01-03.
  write("m.rvt", ":ObservationWeights HYDROGRAPH 36\n2000-01-01 00:00:00 1 3\n1 0 1\n:EndObservationWeights\n");
  const auto w = weights("m");
  std::string csv = "date,hour,Sub36 (observed) [m3/s],Sub36 [m3/s]\n";
  std::vector<std::size_t> expected_rows;
  // Rows from 2000-01-01 01:00 to 2000-01-04 02:00; the hour column as Raven writes it.
  for (int h = 1; h <= 74; ++h) {
    const auto t = day(2000, 1, 1, h);
    const auto stamp = tabular::datetime_text(t);
    csv += stamp.substr(0, 10) + "," + stamp.substr(11) + ".00,1,1\n";
    const bool on_zero_day = t >= day(2000, 1, 2) && t < day(2000, 1, 3);
    if (!on_zero_day) expected_rows.push_back(static_cast<std::size_t>(h - 1));
  }
  const auto table = testing::parse_table(csv, "f");
  const ScoringRule rule{.window = std::nullopt, .weights = &w};
  RowTimes times(table.timestamps);
  EXPECT_EQ(scored_values(table, table.columns[0], table.columns[1], rule, times).weighted_out, 24u);
  EXPECT_EQ(scored_rows(table, table.columns[0], table.columns[1], rule, times), expected_rows);

  struct Case {
    tabular::DateTime t;
    bool zero;
  };
  for (const auto& c : {Case{day(2000, 1, 1, 23), false}, Case{day(2000, 1, 2), true}, Case{day(2000, 1, 2, 1), true},
                        Case{day(2000, 1, 2, 23) + minutes{59}, true}, Case{day(2000, 1, 3), false},
                        Case{day(1999, 12, 31, 23), false}, Case{day(2000, 1, 4), false}}) {
    SCOPED_TRACE(tabular::datetime_text(c.t));
    EXPECT_EQ(w.is_zero("Sub36 (observed) [m3/s]", c.t), c.zero);
  }
}

// A row more than a date-time's span after a block's start lies past all its weights (found
// without overflowing the difference of the two times).
TEST_F(Weights, AWeightFarFromARowLeavesItScored) {
  write("m.rvh", kRvh);
  write("m.rvt", ":ObservationWeights HYDROGRAPH 36\n1678-01-01 00:00:00 1 2\n0 0\n:EndObservationWeights\n");
  const auto w = weights("m");
  EXPECT_TRUE(w.is_zero("Sub36 (observed) [m3/s]", day(1678, 1, 2, 5)));
  EXPECT_FALSE(w.is_zero("Sub36 (observed) [m3/s]", day(2262, 1, 1)));
}

// The blocks are kept between reads of one folder, so every way their files change must
// show on the next read: a redirected file edited, created where it was missing, removed.
TEST_F(Weights, AChangedFileIsReadAgain) {
  const std::string block = ":ObservationWeights HYDROGRAPH 7 m3/s\n2000-01-01 00:00:00 1 1\n0\n:EndObservationWeights\n";
  write("m.rvt", ":RedirectToFile w.rvt\n");
  EXPECT_TRUE(weights("m").empty());
  write("w.rvt", block);
  EXPECT_TRUE(weights("m").covers("ID=7 (observed) [m3/s]"));
  write("w.rvt", block + "\n# the same weights, a longer file\n");
  EXPECT_TRUE(weights("m").is_zero("ID=7 (observed) [m3/s]", day(2000, 1, 1)));
  std::filesystem::remove(dir_.path() / "w.rvt");
  EXPECT_TRUE(weights("m").empty());
  write("m.rvt", block);
  EXPECT_TRUE(weights("m").covers("ID=7 (observed) [m3/s]"));
}

}  // namespace
}  // namespace tolvane::results
