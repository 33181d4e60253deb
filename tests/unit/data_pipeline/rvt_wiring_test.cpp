// The main .rvt before and after an import links its fragment, the backups kept of it and
// the names of fragment files.
#include "services/data_pipeline/rvt_wiring.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/model_text.hpp"
#include "import_samples.hpp"
#include "support/project_fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

using namespace tolvane;
using namespace tolvane::data_pipeline;
using tolvane::files::read_file;
using tolvane::testing::app_failure;
using tolvane::testing::write_file;
namespace fs = std::filesystem;

namespace {

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string lf(std::string text) {
  text = std::regex_replace(text, std::regex("\r\n"), "\n");
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

const std::vector<std::string> kPrecip{"PRECIP"};

// What an import does with a rewiring: writes the new text when there is one.
data_pipeline::Wiring written(const fs::path& rvt, data_pipeline::Wiring w) {
  if (w.written) write_file(rvt, w.text);
  return w;
}

data_pipeline::Wiring wired(const fs::path& rvt, std::string_view fragment, const fs::path& dir,
                            const std::vector<std::string>& supplies) {
  return written(rvt, wire_forcing(rvt, fragment, dir, nullptr, supplies));
}

class MainRvt : public tolvane::testing::ProjectFixture {
 protected:
  fs::path dir() const { return tmp_.path() / "model"; }
  fs::path rvt() const { return dir() / "model.rvt"; }
  void put(const std::string& name, std::string_view text) const { write_file(dir() / name, text); }
  data_pipeline::Wiring forcing(std::string_view fragment, const std::vector<std::string>& supplies = kPrecip,
                                const Station* station = nullptr) const {
    return written(rvt(), wire_forcing(rvt(), fragment, dir(), station, supplies));
  }
};

}  // namespace

TEST_F(MainRvt, NewGaugeInAMissingFileSitsAtZeroWithAWarning) {
  fs::create_directories(dir());
  auto w = forcing("precip_forcing.rvt");
  EXPECT_TRUE(w.written);
  EXPECT_EQ(read_file(rvt()),
            ":Gauge Gauge1\n  :Latitude 0\n  :Longitude 0\n  :Elevation 0\n  :RedirectToFile precip_forcing.rvt\n"
            ":EndGauge\n");
  ASSERT_EQ(w.warnings.size(), 2u);
  EXPECT_EQ(w.warnings[0],
            "The new gauge Gauge1 has no location (latitude, longitude and elevation 0). Set them in model.rvt.");
  EXPECT_NE(w.warnings[1].find(":MonthlyAveTemperature"), std::string::npos);

  // Linked already, in any case and indentation: nothing is written.
  put("model.rvt", ":Gauge G\r\n    :redirecttofile PRECIP_FORCING.rvt  \r\n:EndGauge");
  EXPECT_FALSE(forcing("precip_forcing.rvt").written);
  EXPECT_FALSE(wire_observation(rvt(), "precip_forcing.rvt").written);
  EXPECT_EQ(read_file(rvt()), ":Gauge G\r\n    :redirecttofile PRECIP_FORCING.rvt  \r\n:EndGauge");
}

TEST_F(MainRvt, NewGaugeLocatedFromTheStationOrTheHrus) {
  Station ottawa{"Ottawa River (at X)", std::nullopt, 45.5, -75.25, std::nullopt};
  put("model.rvt", "# data\r\n:RedirectToFile obs.rvt\r\n:End\r\n");
  auto w = forcing("f.rvt", kPrecip, &ottawa);
  EXPECT_EQ(read_file(rvt()),
            "# data\n:RedirectToFile obs.rvt\n:Gauge Ottawa_River__at_X\n  :Latitude 45.5\n  :Longitude -75.25\n"
            "  :Elevation 0\n  :RedirectToFile f.rvt\n:EndGauge\n:End\n");
  EXPECT_EQ(w.warnings.size(), 1u);  // only the monthly normals

  struct Case {
    const char* rvh;
    GaugeLocation expected;
  };
  const Case cases[] = {
      {":HRUs\n  :Attributes, AREA, ELEVATION, LATITUDE, LONGITUDE\n  :Units, km2, m, deg, deg\n"
       "  1, 100.0, 350.5, 44.1, -79.3\n:EndHRUs\n",
       {44.1, -79.3, 350.5}},
      {":hrus\n:Attributes ID LATITUDE LONGITUDE\n7 50 -120 # comment\n:EndHRUs\n", {50, -120, 0}},
      {":HRUs\n:Attributes LATITUDE LONGITUDE ELEVATION\n1 north -80 5\n2 43 -81 x\n:EndHRUs\n", {43, -81, 0}},
      {":HRUs\n:Attributes AREA ELEVATION\n1 10 200\n:EndHRUs\n", {0, 0, 0}},
      {":HRUs\n:EndHRUs\n1 2 3\n", {0, 0, 0}},
  };
  Station nameless{"Bow", std::nullopt, std::nullopt, -75.0, 3.0};  // no latitude: the .rvh counts
  for (const auto& c : cases) {
    put("basin.rvh", c.rvh);
    EXPECT_EQ(gauge_location(dir(), &nameless), c.expected) << c.rvh;
  }
  fs::remove(dir() / "basin.rvh");
  EXPECT_EQ(gauge_location(dir(), nullptr), GaugeLocation{});
  EXPECT_EQ(gauge_location(tmp_.path() / "none", nullptr), GaugeLocation{});
}

TEST_F(MainRvt, BlocksOfOnlyTheSameQuantitiesAreReplacedAndOthersStay) {
  put("rain.rvt", ":MultiData\n:Parameters RAINFALL,SNOWFALL\n:EndMultiData\n");
  put("temps.rvt", ":MultiData\n:Parameters TEMP_DAILY_MAX TEMP_DAILY_MIN\n:EndMultiData\n");
  put("model.rvt",
      ":Gauge A\n  :Latitude 1\n  :Data PRECIP mm/d\n    1\n  :EndData\n  :RedirectToFile temps.rvt\n"
      "  :MultiData\n  2021-03-01 00:00:00 1.0 1\n  :Parameters, TEMP_AVE, PET\n  1 2\n  :EndMultiData\n"
      "  :RedirectToFile rain.rvt # both parts of the precipitation\n  :Longitude 2\n:EndGauge\n"
      ":Gauge B\n  :RedirectToFile rain.rvt\n:EndGauge\n");
  auto w = forcing("new.rvt", {"PRECIP", "TEMP_AVE"});
  EXPECT_TRUE(w.written);
  // The block that also gives PET stays; the new file is read after it, so its TEMP_AVE wins.
  EXPECT_EQ(read_file(rvt()),
            ":Gauge A\n  :Latitude 1\n  :RedirectToFile temps.rvt\n"
            "  :MultiData\n  2021-03-01 00:00:00 1.0 1\n  :Parameters, TEMP_AVE, PET\n  1 2\n  :EndMultiData\n"
            "  :RedirectToFile new.rvt\n  :Longitude 2\n:EndGauge\n:Gauge B\n  :RedirectToFile rain.rvt\n:EndGauge\n");
  EXPECT_EQ(w.warnings, std::vector<std::string>{"The inline :MultiData block also supplies PET, which new.rvt does "
                                                 "not, so it stays linked from model.rvt; where both give a variable, "
                                                 "Raven takes the values of new.rvt, which is read after it."});

  // Rainfall and snowfall hide a PRECIP series from Raven: the data holding them stay (with
  // what else they give), and the answer says that the new PRECIP is not used beside them.
  put("model.rvt", ":Gauge A\n  :RedirectToFile meteo.rvt\n  :Latitude 1\n:EndGauge\n");
  put("meteo.rvt", ":MultiData\n:Parameters RAINFALL SNOWFALL PET\n:EndMultiData\n");
  w = forcing("precip.rvt", {"PRECIP"});
  EXPECT_EQ(read_file(rvt()), ":Gauge A\n  :RedirectToFile meteo.rvt\n  :RedirectToFile precip.rvt\n  :Latitude 1\n:EndGauge\n");
  ASSERT_EQ(w.warnings.size(), 2u);
  EXPECT_EQ(w.warnings[1], "Raven reads the precipitation of meteo.rvt from its RAINFALL and SNOWFALL and ignores a "
                           "PRECIP series beside them, so the PRECIP of precip.rvt is not used while meteo.rvt stays "
                           "linked.");

  // Nothing of the same quantity: the reference goes last; an unreadable file is kept.
  put("model.rvt", ":Gauge A\n  :RedirectToFile temps.rvt\n  :RedirectToFile gone.rvt\n:EndGauge\n");
  w = forcing("p.rvt");
  EXPECT_EQ(read_file(rvt()),
            ":Gauge A\n  :RedirectToFile temps.rvt\n  :RedirectToFile gone.rvt\n  :RedirectToFile p.rvt\n:EndGauge\n");
  EXPECT_EQ(w.warnings, std::vector<std::string>{"gone.rvt could not be read, so it stays linked beside p.rvt; remove "
                                                 "one of them if both give the same data."});
}

TEST_F(MainRvt, RefusesABrokenGaugeAndWritesNothing) {
  const std::string open_block = ":Gauge A\n  :MultiData\n  :Parameters PRECIP\n  1\n:EndGauge\n";
  const std::string no_end = ":Gauge A\n  :RedirectToFile x.rvt\n";
  put("model.rvt", open_block);
  EXPECT_EQ(app_failure([&] { forcing("p.rvt"); }),
            std::make_pair(400, std::string("The :MultiData block in the gauge of model.rvt has no end line.")));
  EXPECT_EQ(read_file(rvt()), open_block);
  put("model.rvt", no_end);
  EXPECT_EQ(app_failure([&] { forcing("p.rvt"); }),
            std::make_pair(400, std::string("Missing :EndGauge in the model RVT.")));
  EXPECT_EQ(read_file(rvt()), no_end);
}

TEST_F(MainRvt, ObservationReferenceGoesBeforeTheEnd) {
  put("model.rvt", ":Gauge A\r\n:EndGauge\r\n:EndX\r\n:End # last\r\n");
  EXPECT_TRUE(written(rvt(), wire_observation(rvt(), "observed_hydrograph_1.rvt")).written);
  EXPECT_EQ(read_file(rvt()), ":Gauge A\n:EndGauge\n:EndX\n:RedirectToFile observed_hydrograph_1.rvt\n:End # last\n");
  // Two blanks after the keyword are not the same line: a second reference is added.
  put("model.rvt", ":RedirectToFile  obs.rvt\n");
  EXPECT_TRUE(written(rvt(), wire_observation(rvt(), "obs.rvt")).written);
  EXPECT_EQ(read_file(rvt()), ":RedirectToFile  obs.rvt\n:RedirectToFile obs.rvt\n");
}

TEST_F(MainRvt, SalmonMeteoFileStaysLinkedBeforeBothImports) {
  TOLVANE_REQUIRE_FIXTURES();
  use_model("Salmon_HBV");
  const fs::path main = model() / "raven-hbv-salmon.rvt";
  const std::string original = read_file(main);
  const std::string meteo = "  :RedirectToFile data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt";

  auto w = wired(main, "precip_forcing.rvt", model(), {"PRECIP"});
  EXPECT_EQ(read_file(main), lf(replaced(original, meteo, meteo + "\n  :RedirectToFile precip_forcing.rvt")));
  EXPECT_EQ(w.warnings, (std::vector<std::string>{"data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt also "
                                                 "supplies TEMP_DAILY_MIN, TEMP_DAILY_MAX, PET, which "
                                                 "precip_forcing.rvt does not, so it stays linked from "
                                                 "raven-hbv-salmon.rvt; where both give a variable, Raven takes the "
                                                 "values of precip_forcing.rvt, which is read after it.",
                                                 "Raven reads the precipitation of "
                                                 "data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt from its "
                                                 "RAINFALL and SNOWFALL and ignores a PRECIP series beside them, so the "
                                                 "PRECIP of precip_forcing.rvt is not used while "
                                                 "data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt stays linked."}));
  write_file(model() / "precip_forcing.rvt", ":MultiData\n  :Parameters PRECIP\n:EndMultiData\n");

  w = wired(main, "temps_forcing.rvt", model(), {"TEMP_MAX", "TEMP_MIN"});
  EXPECT_EQ(read_file(main),
            lf(replaced(original, meteo,
                        meteo + "\n  :RedirectToFile temps_forcing.rvt\n  :RedirectToFile precip_forcing.rvt")));
  ASSERT_EQ(w.warnings.size(), 1u);
  EXPECT_NE(w.warnings[0].find("also supplies RAINFALL, SNOWFALL, PET,"), std::string::npos) << w.warnings[0];
}

TEST_F(MainRvt, IrondequoitGaugeFileWithCommasStaysForItsPet) {
  TOLVANE_REQUIRE_FIXTURES();
  use_model("Irondequoit");
  const fs::path main = model() / "Irondequoit.rvt";
  const std::string original = read_file(main);
  auto w = wired(main, "p.rvt", model(), {"PRECIP", "TEMP_MAX", "TEMP_MIN"});
  EXPECT_EQ(read_file(main), lf(replaced(original, "  :RedirectToFile IrondequoitGauge.rvt",
                                         "  :RedirectToFile IrondequoitGauge.rvt\n  :RedirectToFile p.rvt")));
  ASSERT_EQ(w.warnings.size(), 1u);
  EXPECT_NE(w.warnings[0].find("IrondequoitGauge.rvt also supplies PET,"), std::string::npos) << w.warnings[0];
}

TEST_F(MainRvt, NamesTargetsAndBackups) {
  EXPECT_EQ(primary_rvt(store_, id_, dir()), dir() / "model.rvt");
  EXPECT_EQ(primary_rvt(store_, "no-such-project", dir()), dir() / "model.rvt");
  write_model("basin.rvi", ":StartDate 2000-01-01\n");
  EXPECT_EQ(primary_rvt(store_, id_, model()), model() / "basin.rvt");

  for (const std::optional<std::string>& blank : {std::optional<std::string>(), std::optional<std::string>(""),
                                                  std::optional<std::string>("   ")})
    EXPECT_EQ(rvt_target_name(blank, "forcing_data"), "forcing_data.rvt");
  EXPECT_EQ(rvt_target_name("  My Forcing.rvt ", "x"), "My_Forcing.rvt");
  EXPECT_EQ(rvt_target_name("a.b.rvt", "x"), "a_b.rvt");
  EXPECT_EQ(rvt_target_name("dir/x.csv", "x"), "x.rvt");
  EXPECT_EQ(rvt_target_name("..", "x"), "data.rvt");

  EXPECT_EQ(fragment_target(dir() / "Model.rvt", dir(), "other.rvt"), dir() / "other.rvt");
  EXPECT_EQ(app_failure([&] { fragment_target(dir() / "Model.rvt", dir(), "model.rvt"); }),
            std::make_pair(409, std::string("model.rvt is the main RVT. Choose a different output name.")));

  EXPECT_EQ(backup_file(store_, id_, dir() / "missing.rvt"), std::nullopt);
  EXPECT_FALSE(fs::exists(store_.backups_dir(id_)));
  put("model.rvt", "x\n");
  auto copy = backup_file(store_, id_, rvt());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->parent_path(), store_.backups_dir(id_));
  EXPECT_TRUE(std::regex_match(copy->filename().string(), std::regex(R"(model\.rvt\.\d{8}-\d{6}-\d{9}\.bak)")))
      << *copy;
  EXPECT_EQ(read_file(*copy), "x\n");
}

TEST_F(MainRvt, SubbasinsOfTheModel) {
  put("a.rvh", ":SubBasins\n  :Attributes NAME DOWNSTREAM_ID\n  :Units none none\n  1, hbv, -1\n  12 x 1\n"
               ":EndSubBasins\n:HRUs\n  5 1 2\n:EndHRUs\n");
  put("b.RVH", ":SubBasins\n 30 a b\n:EndSubBasins\n");
  EXPECT_EQ(model_subbasins(dir()), (std::vector<std::string>{"1", "12", "30"}));
  EXPECT_TRUE(model_subbasins(tmp_.path() / "none").empty());
}

TEST_F(MainRvt, ALatin1RvtIsWiredAndWrittenBackInLatin1) {
  // The comment in Latin-1 bytes; the gauge's location comes from a Latin-1 .rvh.
  put("model.rvt", "# Temp\xe9rature en \xb0" "C\r\n:Gauge G\r\n  :Latitude 53.9\r\n:EndGauge\r\n");
  put("model.rvh", "# Bassin versant \xe0 l'\xe9tude\n:HRUs\n:Attributes AREA ELEVATION LATITUDE LONGITUDE\n"
                   ":Units km2 m deg deg\n1 100 700 53.9 -122.7\n:EndHRUs\n");
  const auto observed = wire_observation(rvt(), "obs.rvt");
  ASSERT_TRUE(observed.written);
  EXPECT_EQ(observed.encoding, text::Encoding::Windows1252);
  // (The wiring writes its lines with line feeds, as the tests above show.)
  EXPECT_EQ(text::model_bytes(observed.text, observed.encoding, "model.rvt"),
            "# Temp\xe9rature en \xb0" "C\n:Gauge G\n  :Latitude 53.9\n:EndGauge\n:RedirectToFile obs.rvt\n");

  const auto forced = wire_forcing(rvt(), "precip_forcing.rvt", dir(), nullptr, kPrecip);
  ASSERT_TRUE(forced.written);
  EXPECT_EQ(forced.encoding, text::Encoding::Windows1252);
  const std::string bytes = text::model_bytes(forced.text, forced.encoding, "model.rvt");
  EXPECT_TRUE(bytes.starts_with("# Temp\xe9rature en \xb0" "C\n")) << bytes;
  EXPECT_NE(bytes.find(":RedirectToFile precip_forcing.rvt"), std::string::npos) << bytes;
}
