#include "services/results/observation_weights.hpp"

#include "support/project_fixture.hpp"

#include <gtest/gtest.h>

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
};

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
  auto w = ObservationWeights::read(dir_.path());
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
  EXPECT_TRUE(ObservationWeights::read(dir_.path()).empty());
  EXPECT_TRUE(ObservationWeights::read(dir_.path() / "missing").empty());
  write("a.rvt", ":RedirectToFile a.rvt\n:RedirectToFile missing.rvt\n:ObservationWeights HYDROGRAPH\n");
  EXPECT_TRUE(ObservationWeights::read(dir_.path()).empty());
}

TEST_F(Weights, AStationWithoutANameIsKnownByItsId) {
  write("m.rvt", ":ObservationWeights HYDROGRAPH 7 m3/s\n2000-01-01 00:00:00 1 1\n0\n:EndObservationWeights\n");
  auto w = ObservationWeights::read(dir_.path());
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

TEST_F(Weights, DropZeroWeightsFromAlignedPairs) {
  write("m.rvh", kRvh);
  write("m.rvt", ":ObservationWeights HYDROGRAPH 36\n2000-01-02 00:00:00 1 2\n1 0\n:EndObservationWeights\n");
  auto w = ObservationWeights::read(dir_.path());
  auto table = hydrograph_csv::parse_table(
      "date,Sub36 (observed) [m3/s],Sub36 [m3/s]\n2000-01-02,1,2\n2000-01-03,3,4\nbad,5,6\n", "f");
  auto pairs = hydrograph_csv::aligned_pairs(table.columns[0], table.columns[1], table.timestamps);
  EXPECT_EQ(drop_zero_weights(pairs, "Sub36 (observed) [m3/s]", w), 1u);
  EXPECT_EQ(pairs.observed, (std::vector<double>{1, 5}));
  EXPECT_EQ(pairs.rows, (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(pairs.timestamps, (std::vector<std::string_view>{"2000-01-02", "bad"}));
  EXPECT_EQ(drop_zero_weights(pairs, "Other (observed)", w), 0u);
}

// The blocks are kept between reads of one folder, so every way their files change must
// show on the next read: a redirected file edited, created where it was missing, removed.
TEST_F(Weights, AChangedFileIsReadAgain) {
  const std::string block = ":ObservationWeights HYDROGRAPH 7 m3/s\n2000-01-01 00:00:00 1 1\n0\n:EndObservationWeights\n";
  write("m.rvt", ":RedirectToFile w.rvt\n");
  EXPECT_TRUE(ObservationWeights::read(dir_.path()).empty());
  write("w.rvt", block);
  EXPECT_TRUE(ObservationWeights::read(dir_.path()).covers("ID=7 (observed) [m3/s]"));
  write("w.rvt", block + "\n# the same weights, a longer file\n");
  EXPECT_TRUE(ObservationWeights::read(dir_.path()).is_zero("ID=7 (observed) [m3/s]", day(2000, 1, 1)));
  std::filesystem::remove(dir_.path() / "w.rvt");
  EXPECT_TRUE(ObservationWeights::read(dir_.path()).empty());
  write("extra.rvt", block);
  EXPECT_TRUE(ObservationWeights::read(dir_.path()).covers("ID=7 (observed) [m3/s]"));
}

}  // namespace
}  // namespace tolvane::results
