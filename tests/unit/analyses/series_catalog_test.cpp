/*
 * Checks the catalogue of a project's series: an entry for each data column, the observed and
 * simulated pairs that can be compared, and the groups. Ids are hydro-N by column position after
 * the date, and pairs and groups refer to series by these ids. The tests go from small written
 * files to an input file used when there is no output, then to an empty project and a fixture run
 * whose pair counts are computed again from the entries.
 */
#include "services/analyses/series_catalog.hpp"

#include "support/project_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using analyses::series_catalog;

std::vector<std::string> ids(const json::value& list) {
  std::vector<std::string> out;
  // Takes a list of plain ids as well as one of objects with an `id`.
  for (const auto& e : list.as_array()) out.emplace_back(e.is_string() ? e.as_string() : e.at("id").as_string());
  return out;
}

// The positions where both series hold a number, as the interface aligns a pair.
std::size_t aligned_from_entries(const json::value& observed, const json::value& simulated) {
  const auto& o = observed.at("values").as_array();
  const auto& s = simulated.at("values").as_array();
  // The shortest of the three lists sets the end, so no index runs past any of them.
  std::size_t n = std::min({o.size(), s.size(), simulated.at("timestamps").as_array().size()}), kept = 0;
  for (std::size_t i = 0; i < n; ++i) kept += !o[i].is_null() && !s[i].is_null();
  return kept;
}

class SeriesCatalog : public ProjectFixture {
 protected:
  json::value catalog() { return json::parse(series_catalog(store_, id_)); }
};

TEST_F(SeriesCatalog, EntriesPairsAndGroups) {
  write_output("Hydrographs.csv",
               "date,precip [mm/day],Sub1 (observed) [m3/s],Sub1 [m3/s],Sub2 [m3/s]\n"
               "2001-01-01,1,1,2,\n2001-01-02,1,2,3,5\n2001-01-03,1,,4,\n");
  auto o = catalog();
  EXPECT_EQ(o.at("project_id").as_string(), id_);
  EXPECT_EQ(ids(o.at("series")), (std::vector<std::string>{"hydro-0", "hydro-1", "hydro-2", "hydro-3"}));
  // A blank cell is null and keeps its place, so values and timestamps stay in step; the header's
  // m3/s becomes the unit m³/s.
  EXPECT_EQ(
      json::write_compact(o.at("series").at(1)),
      R"({"id":"hydro-1","source":"Hydrographs.csv","label":"Sub1 (observed) [m3/s]","role":"observed",)"
      R"("variable":"Sub1 (observed) [m3/s]","file":"Hydrographs.csv","timestamps":["2001-01-01","2001-01-02","2001-01-03"],)"
      R"("values":[1.0,2.0,null],"unit":"m³/s"})");
  // Sub2 has a single point in common with the observation: no pair. A pair names its
  // series and carries no copy of their values.
  EXPECT_EQ(json::write_compact(o.at("pairs")),
            R"([{"id":"pair:hydro-1:hydro-2","observed_id":"hydro-1","simulated_id":"hydro-2",)"
            R"("label":"Sub1 (observed) [m3/s] vs Sub1 [m3/s]","aligned_count":2}])");
  EXPECT_EQ(json::write_compact(o.at("groups")),
            R"({"hydrology":["hydro-1","hydro-2","hydro-3"],"storage":[],"forcing":[],"other":["hydro-0"]})");
  EXPECT_EQ(json::write_compact(o.at("presets")), "[]");
}

TEST_F(SeriesCatalog, PairsOrderedByObservedThenSimulated) {
  // Roles from the headers: observed, simulated, forcing, simulated (all blank), observed.
  write_output("Hydrographs.csv",
               "date,O1 (observed),S1,Temp [C],S2,Obs3\n"
               "2001-01-01,1,4,0,,1\n2001-01-02,2,5,0,,2\n2001-01-03,3,6,0,,3\n");
  auto o = catalog();
  // Pairs follow the observed series first: both share S1, hydro-1, and hydro-0 comes before
  // hydro-4.
  EXPECT_EQ(ids(o.at("pairs")), (std::vector<std::string>{"pair:hydro-0:hydro-1", "pair:hydro-4:hydro-1"}));
  EXPECT_EQ(o.at("pairs").at(1).at("label"), "Obs3 vs S1");
  EXPECT_EQ(o.at("pairs").at(0).at("aligned_count").to_number<std::uint64_t>(), 3u);
  EXPECT_EQ(o.at("series").at(2).at("role"), "forcing");
  // Temp has the role forcing yet sits in the group other, so the group can't be told from the
  // role. S2 is blank and in no pair, but is still listed under hydrology.
  EXPECT_EQ(
      json::write_compact(o.at("groups")),
      R"({"hydrology":["hydro-0","hydro-1","hydro-3","hydro-4"],"storage":[],"forcing":[],"other":["hydro-2"]})");
}

TEST_F(SeriesCatalog, ObservedInputWhenThereIsNoOutput) {
  // With no hydrograph output, the observed flow among the model's files is the only series.
  write_model("observed_flow.csv", "date,flow\n2001-01-01,1.5\n2001-01-02,2.5\n");
  auto o = catalog();
  ASSERT_EQ(o.at("series").as_array().size(), 1u);
  const auto& e = o.at("series").at(0);
  EXPECT_EQ(e.at("id"), "hydro-0");
  EXPECT_EQ(e.at("role"), "observed");
  EXPECT_EQ(e.at("source"), "project_input");
  EXPECT_EQ(e.at("file"), "project_input");
  EXPECT_EQ(o.at("pairs").as_array().size(), 0u);

  fs::remove(model() / "observed_flow.csv");
  // Nothing to list is not a failure: all the keys are there with empty lists. An unknown project
  // is one, with 404.
  EXPECT_EQ(
      series_catalog(store_, id_),
      R"({"project_id":")" + id_ +
          R"(","series":[],"pairs":[],"groups":{"hydrology":[],"storage":[],"forcing":[],"other":[]},"presets":[]})");
  EXPECT_EQ(app_failure([&] { series_catalog(store_, "nope"); }).first, 404);
}

TEST_F(SeriesCatalog, FixtureRunPairsEveryStation) {
  TOLVANE_REQUIRE_FIXTURES();
  use_run("Nith");
  auto o = catalog();
  EXPECT_EQ(o.at("series").as_array().size(), 5u);
  // Each of the two observed series is paired with each of the two simulated ones, which makes 2 *
  // 2 = 4 pairs.
  EXPECT_EQ(ids(o.at("pairs")), (std::vector<std::string>{"pair:hydro-2:hydro-1", "pair:hydro-2:hydro-3",
                                                          "pair:hydro-4:hydro-1", "pair:hydro-4:hydro-3"}));
  // Every pair names series of the answer, and its count is what aligning them gives.
  const auto& series = o.at("series").as_array();
  auto entry = [&](const json::value& id) {
    auto it = std::find_if(series.begin(), series.end(), [&](const json::value& s) { return s.at("id") == id; });
    EXPECT_NE(it, series.end()) << id;
    return *it;
  };
  for (const auto& p : o.at("pairs").as_array()) {
    auto observed = entry(p.at("observed_id")), simulated = entry(p.at("simulated_id"));
    // The count is checked in two ways, by the helper above on the parsed lists and by
    // aligned_pairs, which must keep the same number of rows.
    EXPECT_EQ(aligned_from_entries(observed, simulated), p.at("aligned_count").to_number<std::uint64_t>());
    EXPECT_EQ(hydrograph_csv::aligned_pairs(observed, simulated).rows.size(), p.at("aligned_count").to_number<std::uint64_t>());
  }
}

}  // namespace
}  // namespace tolvane::testing
