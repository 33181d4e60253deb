#include "services/analyses/water_balance.hpp"

#include "support/csv_text.hpp"
#include "support/project_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using analyses::water_balance;

// The balance the results page gets for a run whose watershed storage file holds `text`:
// each call reads a project of its own, so that no table read before stands in for it.
class WaterBalance : public ProjectFixture {
 protected:
  json::object balance_of(std::string_view text) {
    const std::string project = new_project();
    write_file(store_.output_dir(project) / "WatershedStorage.csv", text);
    return water_balance(store_, project);
  }
};

TEST_F(WaterBalance, ClosureOfRavensColumns) {
  auto o = balance_of(
      "time [d],date,hour,rainfall [mm/day],snowfall [mm/d SWE],Channel Storage [mm],Soil Water[0] [mm],"
      "Cum. Losses to Atmosphere [mm], Total [mm], Cum. Inputs [mm], Cum. Outflow [mm], MB Error [mm]\n"
      "0,2001-01-01,00:00:00.00,---,---,1,100,0,101,0,0,0\n"
      "1,2001-01-02,00:00:00.00,5,0,2,102,1,105,5,1,0.001\n"
      "2,2001-01-03,00:00:00.00,0,0,1,101,2,104,5,2,\n");
  EXPECT_EQ(json::write_compact(o.at("timestamps")), R"(["2001-01-01","2001-01-02","2001-01-03"])");
  EXPECT_EQ(json::write_compact(o.at("closure")),
            R"({"cum_losses_final":2.0,"raven_total_final":104.0,"cum_inputs_final":5.0,"cum_outflow_final":2.0,)"
            R"("mb_error_final":0.001,"storage_initial":101.0,"storage_final":102.0,"storage_delta":1.0})");
  // A blank last row: "final" is the last value, "values" keeps the blank.
  EXPECT_EQ(json::write_compact(o.at("components").at("MB Error [mm]")),
            R"({"values":[0.0,0.001,null],"mean":0.0005,"min":0.0,"max":0.001,"final":0.001})");
  std::vector<std::string> names;
  for (const auto& kv : o.at("components").as_object()) names.emplace_back(kv.key());
  EXPECT_EQ(names.front(), "rainfall [mm/day]");
  EXPECT_EQ(names.size(), 9u);
}

TEST_F(WaterBalance, StoresAreSummedRowByRow) {
  // One store misses its middle value: that row has no storage total; the last row is
  // still the last row of both stores.
  auto o = balance_of("date,A [mm],B [mm]\n2001-01-01,1,10\n2001-01-02,,20\n2001-01-03,3,30\n");
  EXPECT_EQ(json::write_compact(o.at("closure")),
            R"({"storage_initial":11.0,"storage_final":33.0,"storage_delta":22.0})");
  // A store without any value adds nothing, and no store gives no storage terms.
  o = balance_of("date,A [mm],B [mm], Total [mm]\n2001-01-01,,10,4\n2001-01-02,,20,5\n");
  EXPECT_EQ(json::write_compact(o.at("closure")),
            R"({"raven_total_final":5.0,"storage_initial":10.0,"storage_final":20.0,"storage_delta":10.0})");
  EXPECT_EQ(json::write_compact(o.at("components").at("A [mm]")),
            R"({"values":[null,null],"mean":null,"min":null,"max":null,"final":null})");
  o = balance_of("date, Total [mm]\n2001-01-01,4\n");
  EXPECT_EQ(json::write_compact(o.at("closure")), R"({"raven_total_final":4.0})");
}

// Under :SuppressOutputICs Raven writes no initial state: the first row is the first day's.
// The balance starts from the state Raven started from (that day's inputs, outflow, losses
// and error taken back), glacier ice from zero where the initial conditions give it none:
// the terms are those of the same run written with its initial state.
TEST_F(WaterBalance, ARunWithoutItsInitialStateStartsWhereRavenStarted) {
  const std::string header =
      "time [d],date,hour,rainfall [mm/day],Soil Water[0] [mm],Glacier Ice [mm],Cum. Losses to Atmosphere [mm],"
      " Total [mm], Cum. Inputs [mm], Cum. Outflow [mm], MB Error [mm]\n";
  const std::string initial = "0,2001-01-01,00:00:00.00,---,100,0,0,100,0,0,0\n";
  const std::string days =
      "1,2001-01-02,00:00:00.00,10,105.2,-0.2,2,107,10,3,0\n"
      "2,2001-01-03,00:00:00.00,5,106.5,-0.5,3,109,15,6,0\n";
  const auto read = [](const std::string& text, bool glacier_ice_starts_empty = true) {
    return analyses::read_water_balance(parse_table(text, "WatershedStorage.csv"),
                                        glacier_ice_starts_empty);
  };
  const auto own = read(header + initial + days), late = read(header + days);
  EXPECT_FALSE(own.start_from_first_day);
  EXPECT_TRUE(late.start_from_first_day);
  EXPECT_EQ(json::write_compact(late.to_json().at("closure")), json::write_compact(own.to_json().at("closure")));
  EXPECT_DOUBLE_EQ(*late.closure_term("storage_initial"), 100);
  EXPECT_DOUBLE_EQ(*late.closure_term("glacier_ice_initial"), 0);
  EXPECT_DOUBLE_EQ(*late.closure_term("storage_delta"), 6.5);
  EXPECT_EQ(json::write_compact(late.error->to_json()), json::write_compact(own.error->to_json()));
  // Initial conditions that give glacier ice a state: its first row stands for it, and the
  // stores take the whole first day's change, so the sum still starts where Raven's did.
  const auto warm = read(header + days, false);
  EXPECT_DOUBLE_EQ(*warm.closure_term("glacier_ice_initial"), -0.2);
  EXPECT_DOUBLE_EQ(*warm.closure_term("storage_initial") + *warm.closure_term("glacier_ice_initial"), 100);
}

TEST_F(WaterBalance, GlacierIceIsNoStoreOfTheBasin) {
  // A healthy glaciated run: glacier ice falls without bound while the basin's stores hold.
  auto o = balance_of(
      "time [d],date,hour,Snow [mm],Soil Water[0] [mm], Glacier Ice [mm], Total [mm]\n"
      "0,2001-01-01,00:00:00.00,10,100,0,110\n"
      "1,2001-01-02,00:00:00.00,12,101,-140.5,-27.5\n"
      "2,2001-01-03,00:00:00.00,9,103,-282.16,-170.16\n");
  // Its fall is a term of its own beside the stores'.
  EXPECT_EQ(json::write_compact(o.at("closure")),
            R"({"glacier_ice_initial":0.0,"glacier_ice_final":-282.16,"glacier_ice_delta":-282.16,)"
            R"("raven_total_final":-170.16,"storage_initial":110.0,"storage_final":112.0,"storage_delta":2.0})");
  EXPECT_TRUE(o.at("components").as_object().contains("Glacier Ice [mm]"));  // still listed
}

TEST_F(WaterBalance, ColumnRules) {
  struct Case {
    const char* header;
    const char* closure;  // compact JSON of the closure for values 1, 2
  };
  const Case cases[] = {
      {"Cum. MB Error [mm]", R"({"mb_error_final":2.0})"},
      {"Cum. Precip [mm]", "null"},
      {"Atmos Precip [mm]", "null"},
      {"Atmosphere [mm]", R"({"cum_atmosphere_final":2.0,"cum_losses_final":2.0})"},
      {"Rainfall [mm]", "null"},
      {"Snowfall [mm]", "null"},
      {"Melt [mm/d]", "null"},
      {"Cum. Losses to Atmosphere [mm]", R"({"cum_losses_final":2.0})"},
      {"Cum. Inputs [mm]", R"({"cum_inputs_final":2.0})"},
      {"Snow [mm]", R"({"storage_initial":1.0,"storage_final":2.0,"storage_delta":1.0})"},
  };
  for (const auto& c : cases) {
    auto o = balance_of(std::string("date,") + c.header + "\n2001-01-01,1\n2001-01-02,2\n");
    EXPECT_EQ(json::write_compact(o.at("closure")), c.closure) << c.header;
  }
  // A cumulative loss column wins over the atmosphere column, wherever it stands.
  auto o = balance_of("date,Atmosphere [mm],Cum. Losses [mm]\n2001-01-01,1,5\n");
  EXPECT_EQ(json::write_compact(o.at("closure")), R"({"cum_atmosphere_final":1.0,"cum_losses_final":5.0})");
  EXPECT_EQ(json::write_compact(balance_of("date\n2001-01-01\n")),
            R"({"timestamps":[],"components":{},"closure":null})");
}

class WaterBalanceFiles : public ProjectFixture {};

TEST_F(WaterBalanceFiles, WhichFileIsRead) {
  auto closure_total = [&] { return water_balance(store_, id_).at("closure").at("raven_total_final").as_double(); };
  write_output("old_WatershedStorage.csv", "date,Total [mm]\n2001-01-01,1\n");
  write_output("WatershedStorage.csv", "date,Total [mm]\n2001-01-01,2\n");
  EXPECT_EQ(closure_total(), 2.0);
  fs::remove(output() / "WatershedStorage.csv");
  fs::remove(output() / "old_WatershedStorage.csv");
  fs::create_directories(output() / "WatershedStorage.csv");
  fs::create_directories(output() / "0_WatershedStorage.csv");
  write_output("run_watershedstorage.CSV", "date,Total [mm]\n2001-01-01,3\n");
  write_output("A_WatershedStorage.csv", "date,Total [mm]\n2001-01-01,4\n");
  EXPECT_EQ(closure_total(), 4.0);

  fs::remove(output() / "run_watershedstorage.CSV");
  fs::remove(output() / "A_WatershedStorage.csv");
  EXPECT_EQ(
      json::write_compact(water_balance(store_, id_)),
      R"({"timestamps":[],"components":{},"closure":null,"message":"No watershed water-balance output was found."})");
  // Raven writes the model's names byte for byte: a single-byte one reads as the model files do.
  write_output("A_WatershedStorage.csv", "date,Soil Rivi\xE8re [mm],Total [mm]\n2001-01-01,5,6\n");
  EXPECT_EQ(closure_total(), 6.0);
  EXPECT_EQ(app_failure([&] { water_balance(store_, "nope"); }).first, 404);
}

TEST_F(WaterBalanceFiles, FixtureRunsClose) {
  TOLVANE_REQUIRE_FIXTURES();
  for (const char* run : {"Irondequoit", "Nith", "Salmon_GR4J", "Salmon_HBV"}) {
    SCOPED_TRACE(run);
    use_run(run);
    auto o = water_balance(store_, id_);
    const auto& c = o.at("closure").as_object();
    for (auto key : {"mb_error_final", "cum_inputs_final", "cum_outflow_final", "cum_losses_final", "storage_initial",
                     "storage_final", "storage_delta", "raven_total_final"})
      ASSERT_TRUE(c.contains(key)) << key;
    auto num = [&](const char* key) { return c.at(key).to_number<double>(); };
    // Raven's total is the stores plus what went to the atmosphere; the change of storage
    // is what came in less what went out. Raven writes six significant digits.
    const double printed = 1e-5 * std::fabs(num("raven_total_final")) + 0.01;
    EXPECT_NEAR(num("storage_final") + num("cum_losses_final"), num("raven_total_final"), printed);
    EXPECT_NEAR(num("storage_delta"), num("cum_inputs_final") - num("cum_outflow_final") - num("cum_losses_final"),
                printed);
    EXPECT_EQ(o.at("timestamps").as_array().size(),
              o.at("components").at("MB Error [mm]").at("values").as_array().size());
  }
}

}  // namespace
}  // namespace tolvane::testing
