/*
 * Tests how an observed flow series is found among a folder's input files and lined up with
 * simulated output. The fixture writes small CSV files into a temporary folder. The tests then
 * read them back as a raw table, as a JSON series and as a typed column on requested timestamps.
 * The last tests need no files: they pair observed with simulated values row by row, and check
 * that a count taken from present-row masks equals the direct count.
 */
#include "services/hydrograph_csv/hydrograph_csv.hpp"

#include "core/json.hpp"
#include "support/csv_text.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <limits>

#include <fstream>

namespace tolvane::hydrograph_csv {
namespace {

namespace fs = std::filesystem;
using testing::parse_table;

// GoogleTest builds a new fixture object for each test, so files written by one test do not decide
// which file another one finds.
class ObservedInputs : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  void write(const std::string& name, std::string_view text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next read. Opening it again truncates, which lets a test replace a file by writing the same
    // name.
    std::ofstream(dir_.path() / name, std::ios::binary) << text;
  }
  const fs::path& model() const { return dir_.path(); }
};

TEST_F(ObservedInputs, PicksTheFirstMatchingFileByByteOrder) {
  write("observed_flow.csv", "date,flow\n2000-01-01,1\n");
  write("Obs.csv", "date,flow\n2000-01-01,2\n");
  write("flows_obs.csv", "date,flow\n2000-01-01,3\n");
  auto input = read_observed_input_table(model());
  ASSERT_TRUE(input);
  // Uppercase 'O' (0x4F) sorts before 'f' (0x66) and 'o' (0x6F), so Obs.csv comes first.
  EXPECT_EQ(input->input.file, "Obs.csv");
  EXPECT_EQ(input->input.column.values, std::vector<double>{2.0});
}

TEST_F(ObservedInputs, FindsNothingWithoutAnObservationName) {
  write("flows.csv", "date,flow\n2000-01-01,1\n");
  write("flows_obs.csv", "date,flow\n2000-01-01,1\n");
  EXPECT_FALSE(read_observed_input_table(model()));
  // Both the name and the extension match whatever their case. In flows_obs.csv above, "obs" is
  // not at the start, so it does not count.
  write("OBSERVED.CSV", "date,flow\n2000-01-01,1\n");
  EXPECT_TRUE(read_observed_input_table(model()));
  EXPECT_FALSE(read_observed_input_table(model() / "missing"));
}

TEST_F(ObservedInputs, AnUnreadableFirstFileHidesLaterOnes) {
  // The byte 0xFF never occurs in UTF-8, so the chosen file fails to read, and the search does not
  // move on to obs_b.csv.
  write("obs_a.csv", "date,flow\n2000-01-01,\xFF\n");
  write("obs_b.csv", "date,flow\n2000-01-01,1\n");
  EXPECT_FALSE(read_observed_input_table(model()));
}

TEST_F(ObservedInputs, ChoosesObservedThenAnyNonForcingColumn) {
  write("obs.csv", "date,temp,flow,flow (observed)\n2000-01-01,1,2,3\n");
  EXPECT_EQ(read_observed_input_table(model())->input.column.variable, "flow (observed)");
  // With no observed marker, temp is passed over as forcing and flow is taken. A file with only a
  // forcing column gives no result.
  write("obs.csv", "date,temp,flow\n2000-01-01,1,2\n");
  EXPECT_EQ(read_observed_input_table(model())->input.column.variable, "flow");
  write("obs.csv", "date,temperature\n2000-01-01,1\n");
  EXPECT_FALSE(read_observed_input_table(model()));
}

TEST_F(ObservedInputs, AlignedForms) {
  write("observed.csv", "date,flow\n2000-01-01,1.5\n2000-01-02,2.5\n2000-01-02,3.5\n");
  // A repeated stamp keeps its later value; stamps the file lacks are null.
  auto aligned = observed_series_from_inputs(model(), {"2000-01-01", "2000-01-02", "2000-01-03"});
  ASSERT_TRUE(aligned);
  EXPECT_EQ(json::write_compact(*aligned),
            R"({"variable":"flow","unit":"m³/s","role":"observed","source":"project_input","file":"observed.csv",)"
            R"("timestamps":["2000-01-01","2000-01-02","2000-01-03"],"values":[1.5,3.5,null]})");

  // When no requested stamp matches, the result is empty, not a series of nulls.
  EXPECT_FALSE(observed_series_from_inputs(model(), {"2000-01-01 12:00:00"}));

  Timestamps stamps;
  // Stamps are requested out of file order: values follow the request, and the absent 2000-01-03
  // becomes NaN.
  stamps.push_back("2000-01-03");
  stamps.push_back("2000-01-01");
  auto column = observed_column_from_inputs(model(), stamps);
  ASSERT_TRUE(column);
  EXPECT_EQ(column->role, Role::Observed);
  EXPECT_EQ(column->source, "project_input");
  EXPECT_EQ(column->file, "observed.csv");
  ASSERT_EQ(column->values.size(), 2u);
  EXPECT_TRUE(std::isnan(column->values[0]));
  EXPECT_EQ(column->values[1], 1.5);
}

TEST_F(ObservedInputs, ObservedEntryFallbacks) {
  // The variable is a number, not a string, so the default name is used.
  json::object chosen{{"variable", 5}};
  auto entry = observed_entry(chosen, "f.csv", json::array{}, json::array{});
  EXPECT_EQ(json::write_compact(entry),
            R"({"variable":"Observed [m3/s]","unit":"m³/s","role":"observed","source":"project_input",)"
            R"("file":"f.csv","timestamps":[],"values":[]})");
}

TEST(AlignedPairs, PositionsWhereBothHoldNumbers) {
  // Row 1 lacks an observation, row 2 a simulated value, and row 3 lies past the end of the
  // simulated values, leaving row 0.
  json::value obs = json::object{{"values", json::array{1, nullptr, 3, 4}}};
  json::value sim = json::object{{"timestamps", json::array{"a", "b", "c", "d"}}, {"values", json::array{2, 2, nullptr}}};
  auto p = aligned_pairs(obs, sim);
  EXPECT_EQ(p.timestamps, std::vector<std::string_view>{"a"});
  EXPECT_EQ(p.rows, std::vector<std::size_t>{0});
  EXPECT_EQ(p.observed, std::vector<double>{1.0});
  EXPECT_EQ(p.simulated, std::vector<double>{2.0});

  auto none = aligned_pairs(json::value(json::object{}), sim);
  EXPECT_TRUE(none.observed.empty());

  Table t = parse_table("date,a (observed),b\nx,1,2\ny,,3\nz,4,5\n", "f");
  auto typed = aligned_pairs(t.columns[0], t.columns[1], t.timestamps);
  // Row numbers stay those of the table: the empty cell drops y, so z keeps index 2.
  EXPECT_EQ(typed.rows, (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(typed.timestamps, (std::vector<std::string_view>{"x", "z"}));
  EXPECT_EQ(typed.simulated, (std::vector<double>{2.0, 5.0}));
}

// The count from each column's present rows is the count of the alignment itself, whatever
// the lengths of the columns and stamps around a word's 64 rows.
TEST(AlignedPairs, CountsFromPresentRowsAgree) {
  const double gap = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::size_t stamps, observed, simulated;
  } cases[] = {{0, 0, 0}, {1, 1, 1}, {63, 63, 63}, {64, 64, 64}, {65, 65, 65}, {200, 130, 200}, {129, 200, 190}, {70, 10, 70}};
  for (const auto& c : cases) {
    Timestamps stamps;
    for (std::size_t i = 0; i < c.stamps; ++i) stamps.push_back(std::to_string(i));
    Column observed, simulated;
    // Gaps at periods 3 and 5 give rows with both, one or neither value. For {70, 10, 70}, rows 2,
    // 4, 5, 7 and 8 pair up.
    for (std::size_t i = 0; i < c.observed; ++i) observed.values.push_back(i % 3 == 0 ? gap : 1.0);
    for (std::size_t i = 0; i < c.simulated; ++i) simulated.values.push_back(i % 5 == 1 ? gap : 2.0);
    EXPECT_EQ(aligned_count(present_rows(observed, stamps), present_rows(simulated, stamps)),
              aligned_count(observed, simulated, stamps))
        << c.stamps << " " << c.observed << " " << c.simulated;
  }
}

}  // namespace
}  // namespace tolvane::hydrograph_csv
