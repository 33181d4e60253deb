// Climate and flow exports imported into a copy of a real model, then run by the stand-in
// Raven: the model runs on the imported forcing and scores the imported observations.
#include "services/data_pipeline/normalize.hpp"
#include "services/data_pipeline/prepare.hpp"
#include "support/project_fixture.hpp"
#include "support/sample_exports.hpp"
#include "unit/stand_in_raven/stand_in.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace tolvane;
using namespace tolvane::data_pipeline;
namespace fs = std::filesystem;
namespace si = tolvane::testing::stand_in;

namespace {

class SalmonImport : public tolvane::testing::ProjectFixture {
 protected:
  void SetUp() override { TOLVANE_REQUIRE_FIXTURES(); }

  json::object import(std::string_view bytes, std::string_view filename) const {
    auto normalized = normalize(bytes, filename, {});
    return prepare_raven_input(store_, id_, {std::move(normalized.dataset), bytes, {}, 1, true});
  }
};

}  // namespace

TEST_F(SalmonImport, ImportedForcingAndFlowsRunAndAreScored) {
  use_model("Salmon_HBV");
  const fs::path rvi = model() / "raven-hbv-salmon.rvi", rvt = model() / "raven-hbv-salmon.rvt";
  // Simulate the three days the exports hold; the model's own observations end in 2010.
  std::string text = si::read_text(rvi);
  text = std::regex_replace(text, std::regex(R"(:StartDate\s+\S+\s+\S+)"), ":StartDate 2021-03-01 00:00:00");
  text = std::regex_replace(text, std::regex(R"(:Duration\s+\S+)"), ":Duration 3");
  si::write_text(rvi, text);
  ASSERT_TRUE(si::edit(rvt, ":RedirectToFile data_obs/Salmon-River-Near-Prince-George_Qobs_daily.rvt", ""));

  json::object climate = import(tolvane::testing::climate_daily("\xC2\xB0"), "en_climate_daily_ON_6105976_2021_P1D.csv");
  ASSERT_TRUE(climate.at("success").as_bool()) << json::write_compact(climate);
  json::object flow = import(tolvane::testing::kHydrometricDaily, "05BB001_Q.csv");
  ASSERT_TRUE(flow.at("success").as_bool()) << json::write_compact(flow);
  EXPECT_EQ(flow.at("artifacts").at(0).as_string(), "observed_hydrograph_1.rvt");
  // The model's meteo file also supplies PET, which the station export has not: its PET
  // column alone stays linked, so that Raven reads the export's precipitation.
  EXPECT_EQ(json::write_compact(climate.at("gauges").at(0).at("kept")),
            R"([{"variable":"PET","file":"data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt",)"
            R"("kept_in":"Salmon_River_Near_Prince_George_meteo_daily_kept.rvt"}])");
  EXPECT_NE(si::read_text(rvt).find(":RedirectToFile Salmon_River_Near_Prince_George_meteo_daily_kept.rvt\r\n"),
            std::string::npos);

  const fs::path out = tmp_.path() / "out";
  fs::create_directories(out);
  si::run(model(), {"raven-hbv-salmon", "-o", out.string() + "/"}, tmp_.path());
  const auto log = si::lines_of(si::read_text(out / "Raven_errors.txt"));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "SIMULATION COMPLETE :)") << si::read_text(out / "Raven_errors.txt");
  const si::Csv diagnostics = si::read_csv(out / "Diagnostics.csv");
  ASSERT_EQ(diagnostics.rows.size(), 1u);
  EXPECT_EQ(diagnostics.rows[0][0], "HYDROGRAPH_ALL[1]");
  EXPECT_TRUE(diagnostics.rows[0][1].ends_with("/observed_hydrograph_1.rvt")) << diagnostics.rows[0][1];
  EXPECT_FALSE(diagnostics.rows[0][2].empty());
}
