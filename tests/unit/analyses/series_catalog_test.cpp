#include "services/analyses/series_catalog.hpp"

#include "support/project_fixture.hpp"

#include <gtest/gtest.h>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using results::series_catalog;
using results::series_catalog_of;

std::vector<std::string> ids(const json::value& list) {
  std::vector<std::string> out;
  for (const auto& e : list.as_array()) out.emplace_back(e.is_string() ? e.as_string() : e.at("id").as_string());
  return out;
}

class SeriesCatalog : public ProjectFixture {};

TEST_F(SeriesCatalog, EntriesPairsAndGroups) {
  write_output("Hydrographs.csv",
               "date,precip [mm/day],Sub1 (observed) [m3/s],Sub1 [m3/s],Sub2 [m3/s]\n"
               "2001-01-01,1,1,2,\n2001-01-02,1,2,3,5\n2001-01-03,1,,4,\n");
  auto o = series_catalog(store_, id_);
  EXPECT_EQ(o.at("project_id").as_string(), id_);
  EXPECT_EQ(ids(o.at("series")), (std::vector<std::string>{"hydro-0", "hydro-1", "hydro-2", "hydro-3"}));
  EXPECT_EQ(
      json::write_compact(o.at("series").at(1)),
      R"({"id":"hydro-1","source":"Hydrographs.csv","label":"Sub1 (observed) [m3/s]","role":"observed",)"
      R"("variable":"Sub1 (observed) [m3/s]","file":"Hydrographs.csv","timestamps":["2001-01-01","2001-01-02","2001-01-03"],)"
      R"("values":[1.0,2.0,null],"unit":"m³/s"})");
  // Sub2 has a single point in common with the observation: no pair.
  EXPECT_EQ(
      json::write_compact(o.at("pairs")),
      R"([{"id":"pair:hydro-1:hydro-2","observed_id":"hydro-1","simulated_id":"hydro-2",)"
      R"("label":"Sub1 (observed) [m3/s] vs Sub1 [m3/s]","aligned_count":2,"timestamps":["2001-01-01","2001-01-02"],)"
      R"("observed_values":[1.0,2.0],"simulated_values":[2.0,3.0]}])");
  EXPECT_EQ(json::write_compact(o.at("groups")),
            R"({"hydrology":["hydro-1","hydro-2","hydro-3"],"storage":[],"forcing":[],"other":["hydro-0"]})");
  EXPECT_EQ(json::write_compact(o.at("presets")), "[]");
}

TEST(SeriesCatalogOf, RolesAndMissingKeys) {
  auto stamps = json::array{"a", "b", "c"};
  json::array series{
      json::object{{"variable", "O1"}, {"role", "observed"}, {"timestamps", stamps}, {"values", json::array{1, 2, 3}}},
      json::object{{"variable", "O2"}, {"role", "Observed"}, {"timestamps", stamps}, {"values", json::array{1, 2, 3}}},
      json::object{{"timestamps", stamps}, {"values", json::array{4, 5, 6}}},
      json::object{
          {"variable", "S"}, {"role", "simulated"}, {"timestamps", stamps}, {"values", json::array{1, nullptr, 3}}},
      json::object{{"variable", "O3"}, {"role", "observed"}, {"timestamps", stamps}, {"values", json::array{1, 2, 3}}},
      json::object{{"variable", "F"}, {"role", "forcing"}},
  };
  auto o = series_catalog_of("p", series);
  // No role: taken as simulated, with the defaults for the missing keys.
  EXPECT_EQ(json::write_compact(o.at("series").at(2)),
            R"({"id":"hydro-2","source":"Hydrographs.csv","label":"series","role":"simulated","variable":"series",)"
            R"("file":null,"timestamps":["a","b","c"],"values":[4,5,6],"unit":"m3/s"})");
  EXPECT_EQ(ids(o.at("pairs")), (std::vector<std::string>{"pair:hydro-0:hydro-2", "pair:hydro-0:hydro-3",
                                                          "pair:hydro-4:hydro-2", "pair:hydro-4:hydro-3"}));
  EXPECT_EQ(o.at("pairs").at(0).at("label"), "O1 vs series");
  EXPECT_EQ(o.at("pairs").at(1).at("aligned_count").as_uint64(), 2u);
  EXPECT_EQ(
      json::write_compact(o.at("groups")),
      R"({"hydrology":["hydro-0","hydro-2","hydro-3","hydro-4"],"storage":[],"forcing":[],"other":["hydro-1","hydro-5"]})");
}

TEST_F(SeriesCatalog, ObservedInputWhenThereIsNoOutput) {
  write_model("observed_flow.csv", "date,flow\n2001-01-01,1.5\n2001-01-02,2.5\n");
  auto o = series_catalog(store_, id_);
  ASSERT_EQ(o.at("series").as_array().size(), 1u);
  const auto& e = o.at("series").at(0);
  EXPECT_EQ(e.at("id"), "hydro-0");
  EXPECT_EQ(e.at("role"), "observed");
  EXPECT_EQ(e.at("source"), "project_input");
  EXPECT_EQ(e.at("file"), "project_input");
  EXPECT_EQ(o.at("pairs").as_array().size(), 0u);

  fs::remove(model() / "observed_flow.csv");
  EXPECT_EQ(
      json::write_compact(series_catalog(store_, id_)),
      R"({"project_id":")" + id_ +
          R"(","series":[],"pairs":[],"groups":{"hydrology":[],"storage":[],"forcing":[],"other":[]},"presets":[]})");
  EXPECT_EQ(app_failure([&] { series_catalog(store_, "nope"); }).first, 404);
}

TEST_F(SeriesCatalog, FixtureRunPairsEveryStation) {
  TOLVANE_REQUIRE_FIXTURES();
  use_run("Nith");
  auto o = series_catalog(store_, id_);
  EXPECT_EQ(o.at("series").as_array().size(), 5u);
  EXPECT_EQ(ids(o.at("pairs")), (std::vector<std::string>{"pair:hydro-2:hydro-1", "pair:hydro-2:hydro-3",
                                                          "pair:hydro-4:hydro-1", "pair:hydro-4:hydro-3"}));
  for (const auto& p : o.at("pairs").as_array())
    EXPECT_EQ(p.at("timestamps").as_array().size(), p.at("aligned_count").as_uint64());
}

}  // namespace
}  // namespace tolvane::testing
