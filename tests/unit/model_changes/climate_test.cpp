// Climate deltas: how the change is read and applied to one value, golden rewrites of a
// small hand-made model (and its CRLF twin) and of copies of the fixture models, and how
// block headers date their values.
#include "services/model_changes/climate/climate.hpp"
#include "services/model_changes/climate/rewrites.hpp"
#include "core/file_env.hpp"

#include "core/atomic_write.hpp"
#include "core/model_text.hpp"
#include "services/project_store/project_store.hpp"
#include "services/model_changes/model_files.hpp"
#include "support/small_raven_model.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <string>
#include <vector>

namespace tolvane::model_changes::climate {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

ClimateChange change_of(std::string_view parameters) { return climate_change_from(json::parse(parameters)); }

// The model of a folder as Raven reads it; a folder without an .rvi gets an empty
// "<stem>.rvi", so that Raven's defaults ("<stem>.rvt") name its files.
model_reader::Model model_in(const fs::path& dir, const std::string& stem = "model") {
  if (!project_store::infer_primary_rvi(dir)) write_file(dir / (stem + ".rvi"), "");
  return model_reader::read_folder(dir, std::nullopt);
}

// An .rvt of this text after the change, rewritten as a model's forcing files are.
std::string rewritten(const std::string& text, const ClimateChange& change, ClimateCounts* counts = nullptr) {
  testing::TempDir tmp;
  const fs::path file = tmp.path() / "forcing.rvt";
  write_file(file, text);
  const FileRewrite r = rewrite_forcing_file(files::env(), file, file, change, Layout::Rvt);
  if (counts) *counts = r.counts;
  return files::read_file(file);
}

// A copy of a fixture model that a test may change.
std::optional<fs::path> fixture_copy(const std::string& model, const fs::path& into) {
  auto fixtures = testing::fixtures_dir();
  if (!fixtures || !fs::is_directory(*fixtures / "raven-models" / model)) return std::nullopt;
  fs::copy(*fixtures / "raven-models" / model, into, fs::copy_options::recursive);
  for (const auto& e : fs::recursive_directory_iterator(into))
    fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
  return into;
}

#define FIXTURE_COPY(var, model, into)                                                         \
  const auto var = fixture_copy(model, into);                                                  \
  if (!var) GTEST_SKIP() << "shared fixture model " model " not found beside the checkout (../shared/fixtures)"

// ---- reading and applying the change --------------------------------------------------------

TEST(ClimateChangeFrom, ReadsNumbersAndTextsAndFallsBackWhereAValueCantBeRead) {
  const ClimateChange plain = change_of(R"({})");
  EXPECT_TRUE(plain.is_identity());
  EXPECT_TRUE(plain.shift_temperature_normals);

  const ClimateChange c = change_of(
      R"({"temperature_delta":"1.5","precipitation_factor":1.1,"pet_factor":"-1","shift_temperature_normals":false})");
  EXPECT_EQ(c.temperature[6], 1.5);
  EXPECT_EQ(c.precipitation[11], 1.1);
  EXPECT_EQ(c.pet_factor, 0);  // a negative factor reads as 0
  EXPECT_FALSE(c.shift_temperature_normals);
  EXPECT_FALSE(c.varies_by_month());

  // Array elements are trimmed; single keys are read as written.
  const ClimateChange m = change_of(
      R"({"temperature_delta":" 3","monthly_precipitation_factor":[" 0.5",2,1,1,1,1,1,1,1,1,1,-4],)"
      R"("monthly_temperature_delta":[1,2,3,4,5,6,7,8,9,10,11,"x"]})");
  EXPECT_EQ(m.temperature[0], 0);  // one unreadable element drops the array; " 3" doesn't read
  EXPECT_EQ(m.precipitation[0], 0.5);
  EXPECT_EQ(m.precipitation[11], 0);  // taken from the array: raised to 0
  EXPECT_TRUE(m.varies_by_month());

  // Texts that read as no finite number change nothing.
  EXPECT_TRUE(change_of(R"({"temperature_delta":"nan","precipitation_factor":"inf"})").is_identity());
  EXPECT_TRUE(change_of(R"({"precipitation_factor":1.0000000000001})").is_identity());
  EXPECT_TRUE(change_of(R"([1,2])").is_identity());
}

TEST(ClimateChangeAdjust, EachVariableFollowsItsOwnRuleAndBlanksStay) {
  const ClimateChange c = change_of(R"({"temperature_delta":2,"precipitation_factor":1.5,"pet_factor":0.5})");
  struct Row {
    const char* variable;
    double value;
    std::optional<double> expected;
  };
  for (const Row& row : std::vector<Row>{
           {"TEMP_AVE", 10, 12},
           {"temp_daily_max", -3, -1},
           {"PRECIP", 4, 6},
           {"PRECIP_5DAY", 2, 3},
           {"RAINFALL", 2, 3},
           {"snowfall", 0, 0},
           {"PRECIP", -2, 0},  // negative results of a factor are written as 0
           {"PET", 4, 2},
           {"OW_PET", 4, 2},
           {"PET_MONTH_AVE", 4, 2},
           {"PETX", 4, std::nullopt},
           {"SNOW_FRAC", 0.5, std::nullopt},
           {"TEMP_AVE", -1.2345, std::nullopt},
           {"PRECIP", -1.2345, std::nullopt},
       })
    EXPECT_EQ(c.adjust(row.variable, std::nullopt, row.value), row.expected) << row.variable << " " << row.value;

  // A neutral change is no change; months pick their own deltas, an unknown month the mean.
  const ClimateChange months = change_of(R"({"monthly_temperature_delta":[1,2,3,4,5,6,7,8,9,10,11,12]})");
  EXPECT_EQ(months.adjust("PRECIP", 0, 3.0), std::nullopt);
  EXPECT_EQ(months.adjust("TEMP_AVE", 1, 0.0), 2.0);
  EXPECT_EQ(months.adjust("TEMP_AVE", std::nullopt, 0.0), 6.5);
}

// ---- the small hand-made model -------------------------------------------------------------

// Monthly deltas over 2000-01-30 to 2000-02-03: January +1 °C and ×1.5, February +2 °C and ×2.
constexpr std::string_view kMonthlyChange =
    R"({"monthly_temperature_delta":[1,2,0,0,0,0,0,0,0,0,0,0],)"
    R"("monthly_precipitation_factor":[1.5,2,1,1,1,1,1,1,1,1,1,1],"pet_factor":0.5})";

const std::vector<testing::ModelFile> kMonthlyGolden = {
    {"model.rvt",
     ":Gauge Home\n"
     "  :Latitude 45.0\n"
     "  :Elevation 300\n"
     "  :MonthlyAveTemperature -9, -6, -2.0, 4.0, 10.0, 15.0, 18.0, 17.0, 12.0, 6.0, -1.0, -7.0\n"
     "  :MonthlyAveEvaporation 0.05 0.1 0.25 0.5 1 1.5 1.5 1.25 0.75 0.25 0.1 0.05  # mm/d\n"
     "  :RedirectToFile forcing/home.rvt\n"
     ":EndGauge\n"
     ":RedirectToFile observed.rvt\n"},
    {"forcing/home.rvt",
     "# Daily forcing of the home gauge\n"
     ":MultiData\n"
     "  2000/01/30 0:00:00 1.0 5\n"
     "  :Parameters TEMP_MAX TEMP_MIN PRECIP\n"
     "  :Units C C mm/d\n"
     "  2.5  -2  0\n"
     "  3  -1.2345  6   # blank minimum\n"
     "  1 -4.5  2.469\n"
     "  2.5  -2  -1.2345\n"
     "  5, 0, 20  # last day\n"
     ":EndMultiData\n"
     ":Data RAINFALL mm/d\n"
     "  2000-01-30 00:00:00 1.0 5\n"
     "  0.3 0.45\n"
     "  0.8 1 1.2\n"
     ":EndData\n"
     ":Data PET mm/d\n"
     "  2000-01-30 00:00:00 1.0 2\n"
     "  0.5\n"
     "  1\n"
     ":EndData\n"},
};

class SmallModelClimate : public ::testing::TestWithParam<bool> {
 protected:
  testing::TempDir tmp_;
  bool crlf_ = GetParam();
  std::string as_written(std::string_view lf) const { return crlf_ ? testing::crlf(lf) : std::string(lf); }
};

TEST_P(SmallModelClimate, MonthlyDeltasRewriteOnlyForcingValuesAndNormals) {
  testing::write_small_model(tmp_.path(), crlf_);
  const ClimateCounts counts = apply_climate(files::env(), model_in(tmp_.path()), change_of(kMonthlyChange));
  // 13 of the 15 :MultiData values (two blanks), 5 rainfall, 2 PET, 12 evaporation normals.
  EXPECT_EQ(counts, (ClimateCounts{32, 0, 1, 0}));
  for (const auto& file : testing::small_model_files()) {
    std::string expected = file.text;
    for (const auto& golden : kMonthlyGolden)
      if (golden.name == file.name) expected = golden.text;
    EXPECT_EQ(files::read_file(tmp_.path() / file.name), as_written(expected)) << file.name;
  }
}

TEST_P(SmallModelClimate, NormalsStayWhenTheScenarioSaysSoAndAnIdentityChangesNoFile) {
  testing::write_small_model(tmp_.path(), crlf_);
  const ClimateCounts counts =
      apply_climate(files::env(), model_in(tmp_.path()), change_of(R"({"temperature_delta":1.5,"shift_temperature_normals":false})"));
  EXPECT_EQ(counts, (ClimateCounts{9, 0, 0, 1}));  // temperatures only, blank minimum kept
  EXPECT_NE(files::read_file(tmp_.path() / "model.rvt").find(":MonthlyAveTemperature -10.0, -8.0,"),
            std::string::npos);

  testing::write_small_model(tmp_.path(), crlf_);
  EXPECT_EQ(apply_climate(files::env(), model_in(tmp_.path()), change_of(R"({"precipitation_factor":1.0000000000001})")), ClimateCounts{});
  for (const auto& file : testing::small_model_files())
    EXPECT_EQ(files::read_file(tmp_.path() / file.name), as_written(file.text)) << file.name;
}

INSTANTIATE_TEST_SUITE_P(LineEndings, SmallModelClimate, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Crlf" : "Lf"; });

TEST(Climate, AFileWithOneCrlfLineAmongLfLinesIsWrittenBackAllCrlf) {
  testing::TempDir tmp;
  write_file(tmp.path() / "gauge.rvt", ":Data TEMP_AVE C\n2000-01-01 00:00:00 1.0 2\r\n1.0\n2.0\n:EndData");
  EXPECT_EQ(apply_climate(files::env(), model_in(tmp.path(), "gauge"), change_of(R"({"temperature_delta":1})")).adjusted, 2u);
  EXPECT_EQ(files::read_file(tmp.path() / "gauge.rvt"),
            ":Data TEMP_AVE C\r\n2000-01-01 00:00:00 1.0 2\r\n2\r\n3\r\n:EndData\r\n");
}

TEST(Climate, SeparatorsAndCommentsOfADataLineStayByteForByte) {
  const std::string text = ":Data PRECIP mm/d\n2000-01-01 00:00:00 1.0 3\n1.0, 2.0\t3.0 # wet days, 4.0\n:EndData\n";
  ClimateCounts counts;
  EXPECT_EQ(rewritten(text, change_of(R"({"precipitation_factor":2})"), &counts),
            ":Data PRECIP mm/d\n2000-01-01 00:00:00 1.0 3\n2, 4\t6 # wet days, 4.0\n:EndData\n");
  EXPECT_EQ(counts.adjusted, 3u);
}

TEST(Climate, ModelsWithoutTextForcingChangeNothingAndUnreadableFilesFail) {
  testing::TempDir tmp;
  write_file(tmp.path() / "model.rvt", ":Gauge G\n  :Latitude 45\n:EndGauge\n");
  write_file(tmp.path() / "forcing.nc", "CDF\x01");
  EXPECT_EQ(apply_climate(files::env(), model_in(tmp.path()), change_of(R"({"temperature_delta":2,"precipitation_factor":1.2})")),
            ClimateCounts{});
  EXPECT_EQ(files::read_file(tmp.path() / "model.rvt"), ":Gauge G\n  :Latitude 45\n:EndGauge\n");

  // Bytes that are not UTF-8 read as Windows-1252 and are written back as they were.
  write_file(tmp.path() / "model.rvt", ":RedirectToFile sub/latin1.rvt\n");
  write_file(tmp.path() / "sub/latin1.rvt", "# \xb0" "C\n:Data TEMP_AVE C\n 1.5\n:EndData\n");
  EXPECT_EQ(testing::app_failure([&] { apply_climate(files::env(), model_in(tmp.path()), change_of(R"({"temperature_delta":2})")); }).first,
            0);
  EXPECT_TRUE(files::read_file(tmp.path() / "sub/latin1.rvt").starts_with("# \xb0" "C\n"));
}

// A gauge reading an EnSim table: its temperature and precipitation columns change by the
// same rules as a :MultiData block's, month by month from :StartTime and :DeltaT, and every
// other byte of the table stays.
TEST(Climate, AGaugesEnsimTableIsRewrittenColumnByColumn) {
  testing::TempDir tmp;
  write_file(tmp.path() / "model.rvt", ":Gauge LAJ\n  :Latitude 45\n  :EnsimTimeSeries forcing/LAJ.tb0 # daily\n:EndGauge\n");
  const std::string header =
      ":FileType tb0 ASCII EnSim 1.0\r\n#\r\n:ColumnName MAX_TEMPERATURE MIN_TEMPERATURE PRECIP SNOW_FRAC\r\n"
      ":ColumnUnits DEGC DEGC mm 0-1\r\n:StartTime 1984/01/30 00:00:00.000\r\n:DeltaT 24:00:00.000\r\n:EndHeader\r\n";
  write_file(tmp.path() / "forcing/LAJ.tb0", header +
                                                 "1.0  -2.0\t4.0 0.5\r\n"
                                                 "2.0  -1.0\t-1.2345 0.5\r\n"
                                                 "3.0  -3.0\t2.0 0.5  # February\r\n");
  // Not named by any gauge: left alone.
  write_file(tmp.path() / "other.tb0", header + "1.0 1.0 1.0 1.0\r\n");
  const ClimateCounts counts = apply_climate(files::env(), 
      model_in(tmp.path()), change_of(R"({"monthly_temperature_delta":[1,1,1,1,1,1,1,1,1,1,1,1],
                                "monthly_precipitation_factor":[2,3,1,1,1,1,1,1,1,1,1,1]})"));
  EXPECT_EQ(counts, (ClimateCounts{8, 0, 0, 0}));
  EXPECT_EQ(files::read_file(tmp.path() / "forcing/LAJ.tb0"), header +
                                                                  "2  -1\t8 0.5\r\n"
                                                                  "3  0\t-1.2345 0.5\r\n"
                                                                  "4  -2\t6 0.5  # February\r\n");
  EXPECT_EQ(files::read_file(tmp.path() / "other.tb0"), header + "1.0 1.0 1.0 1.0\r\n");

  // A table named from outside the model folder is the user's own file: the change is
  // refused whole rather than made without it.
  write_file(tmp.path() / "model.rvt", ":Gauge LAJ\n  :EnsimTimeSeries ../LAJ.tb0\n:EndGauge\n");
  write_file(tmp.path().parent_path() / "LAJ.tb0", header + "1.0 1.0 1.0 1.0\r\n");
  const auto refused = testing::app_failure([&] { apply_climate(files::env(), model_in(tmp.path()), change_of(R"({"temperature_delta":1})")); });
  EXPECT_EQ(refused.first, 400);
  EXPECT_NE(refused.second.find("lies outside the model folder"), std::string::npos) << refused.second;
  EXPECT_EQ(files::read_file(tmp.path().parent_path() / "LAJ.tb0"), header + "1.0 1.0 1.0 1.0\r\n");
  fs::remove(tmp.path().parent_path() / "LAJ.tb0");
}

TEST(Climate, NetcdfForcingIsNamedWithItsFileAndKind) {
  testing::TempDir tmp;
  write_file(tmp.path() / "model.rvt", ":Gauge G\n:EndGauge\n");
  EXPECT_EQ(unchangeable_forcing(model_in(tmp.path())), std::nullopt);
  write_file(tmp.path() / "grid/forcing.rvt",
             ":GriddedForcing Rain\n  :ForcingType PRECIP\n  :FileNameNC  rain_grid.nc\n:EndGriddedForcing\n");
  // Not named by the model: not its forcing.
  EXPECT_EQ(unchangeable_forcing(model_in(tmp.path())), std::nullopt);
  write_file(tmp.path() / "model.rvt", ":RedirectToFile grid/forcing.rvt\n");
  EXPECT_EQ(unchangeable_forcing(model_in(tmp.path())), "grid/forcing.rvt reads gridded NetCDF forcing from rain_grid.nc");
}

// Forcing outside the model folder is read where it lies and never written: its changed
// copy goes into the folder under its own name (the next free one when that is taken) and
// the redirect names the copy; a file that a changed outside file names is copied the same
// way, and a name that leads nowhere is the reason given when nothing changed.
TEST(Climate, ForcingOutsideTheFolderIsChangedInACopyInsideIt) {
  testing::TempDir tmp;
  const fs::path model = tmp.path() / "basin" / "model", forcing = tmp.path() / "basin" / "forcing";
  const std::string data = ":Data TEMP_AVE C\n2000-01-01 00:00:00 1.0 2\n1.0\n2.0\n:EndData\n";
  write_file(forcing / "gauge.rvt", ":RedirectToFile ../forcing/temps.rvt\n:RedirectToFile ../forcing/flow.rvt\n");
  write_file(forcing / "temps.rvt", data);
  write_file(forcing / "flow.rvt", ":ObservationData HYDROGRAPH 1 m3/s\n2000-01-01 00:00:00 1.0 1\n5\n");
  write_file(model / "temps.rvt", "# another file of that name\n");
  write_file(model / "model.rvt", ":Gauge G\n  :RedirectToFile ../forcing/gauge.rvt # shared\n:EndGauge\n");
  const auto outside_before = files::read_file(forcing / "gauge.rvt") + files::read_file(forcing / "temps.rvt");

  EXPECT_EQ(apply_climate(files::env(), model_in(model), change_of(R"({"temperature_delta":1})")).adjusted, 2u);
  EXPECT_EQ(files::read_file(model / "model.rvt"), ":Gauge G\n  :RedirectToFile gauge.rvt # shared\n:EndGauge\n");
  EXPECT_EQ(files::read_file(model / "gauge.rvt"),
            ":RedirectToFile temps_2.rvt\n:RedirectToFile ../forcing/flow.rvt\n");
  EXPECT_EQ(files::read_file(model / "temps_2.rvt"), ":Data TEMP_AVE C\n2000-01-01 00:00:00 1.0 2\n2\n3\n:EndData\n");
  EXPECT_EQ(files::read_file(model / "temps.rvt"), "# another file of that name\n");
  EXPECT_EQ(files::read_file(forcing / "gauge.rvt") + files::read_file(forcing / "temps.rvt"), outside_before);
  EXPECT_FALSE(fs::exists(model / "flow.rvt"));

  fs::remove(forcing / "temps.rvt");
  write_file(model / "model.rvt", ":Gauge G\n  :RedirectToFile ../forcing/gauge.rvt\n:EndGauge\n");
  fs::remove(model / "gauge.rvt");
  fs::remove(model / "temps_2.rvt");
  const auto refused = testing::app_failure([&] { apply_climate(files::env(), model_in(model), change_of(R"({"temperature_delta":1})")); });
  EXPECT_EQ(refused.first, 400);
  EXPECT_EQ(refused.second, "Cannot find file ../forcing/temps.rvt, named by :RedirectToFile on line 1 of " +
                                (forcing / "gauge.rvt").string() +
                                ". Check the name: relative names start from the model folder.");
}

// The files a climate change follows are those the model reader finds Raven reading: an
// outside file named on two lines gets one copy that both lines name, and a line Raven
// takes for no command (":redirecttofile") leads nowhere: the change is refused, naming it.
TEST(Climate, AnOutsideFileNamedTwiceGetsOneCopyAndOnlyRavensRedirectsAreFollowed) {
  testing::TempDir tmp;
  const fs::path model = tmp.path() / "model", forcing = tmp.path() / "forcing";
  write_file(forcing / "temps.rvt", ":Data TEMP_AVE C\n2000-01-01 00:00:00 1.0 1\n1.0\n:EndData\n");
  write_file(model / "model.rvt", ":Gauge A\n:RedirectToFile ../forcing/temps.rvt\n:EndGauge\n"
                                  ":Gauge B\n:RedirectToFile ../forcing/temps.rvt\n:EndGauge\n");
  EXPECT_EQ(apply_climate(files::env(), model_in(model), change_of(R"({"temperature_delta":1})")).adjusted, 1u);
  EXPECT_EQ(files::read_file(model / "model.rvt"), ":Gauge A\n:RedirectToFile temps.rvt\n:EndGauge\n"
                                                   ":Gauge B\n:RedirectToFile temps.rvt\n:EndGauge\n");
  EXPECT_EQ(files::read_file(model / "temps.rvt"), ":Data TEMP_AVE C\n2000-01-01 00:00:00 1.0 1\n2\n:EndData\n");
  EXPECT_FALSE(fs::exists(model / "temps_2.rvt"));

  fs::remove(model / "temps.rvt");
  write_file(model / "model.rvt", ":redirecttofile ../forcing/temps.rvt\n");
  const auto refused = testing::app_failure([&] { apply_climate(files::env(), model_in(model), change_of(R"({"temperature_delta":1})")); });
  EXPECT_EQ(refused, std::pair(400, std::string("Raven does not know :redirecttofile on line 1 of model.rvt: it reads commands "
                                                "only in their own letter case, so it ignores the line. Write "
                                                ":RedirectToFile.")));
  EXPECT_EQ(files::read_file(model / "model.rvt"), ":redirecttofile ../forcing/temps.rvt\n");
  EXPECT_FALSE(fs::exists(model / "temps.rvt"));
}

TEST(Climate, TemperatureNormalsOutsideTheFolderCount) {
  testing::TempDir tmp;
  write_file(tmp.path() / "forcing" / "normals.rvt", ":MonthlyAveTemperature -5 -4 0 5 10 15 18 17 12 6 0 -4\n");
  write_file(tmp.path() / "model" / "model.rvt", ":RedirectToFile ../forcing/normals.rvt\n");
  EXPECT_TRUE(has_temperature_normals(model_in(tmp.path() / "model")));
}

TEST(Climate, TemperatureNormalsCountOnlyInFilesTheModelReads) {
  testing::TempDir tmp;
  write_file(tmp.path() / "model.rvt", ":Gauge G\n# :MonthlyAveTemperature 1 2 3\n:EndGauge\n");
  EXPECT_FALSE(has_temperature_normals(model_in(tmp.path())));
  write_file(tmp.path() / "a/b/normals.rvt", "  :MonthlyMinTemperature, -5, -4\n");
  EXPECT_FALSE(has_temperature_normals(model_in(tmp.path())));
  write_file(tmp.path() / "model.rvt", ":RedirectToFile a/b/normals.rvt\n");
  EXPECT_TRUE(has_temperature_normals(model_in(tmp.path())));
}

// ---- dating the values of a block ---------------------------------------------------------

TEST(ClimateDating, HeadersInRavensOwnFormsDateTheirValuesMonthByMonth) {
  // The delta is the month's number, so each value shows the month it was dated in.
  const ClimateChange by_month = change_of(R"({"monthly_temperature_delta":[1,2,3,4,5,6,7,8,9,10,11,12]})");
  struct Row {
    const char* header;
    const char* values;
    std::size_t undated;
  };
  for (const Row& row : std::vector<Row>{
           {"1954-01-01  0:00:00   1  3", "1 1 1", 0},
           {"1987/10/01 00:00:00 1.0 3", "10 10 10", 0},
           {"1987/10/31 0:00:00 1.0 3", "10 11 11", 0},
           {"2000-01-30 00:00:00 1.0 3", "1 1 2", 0},
           {"2000-01-31 12:00:00.0 0.5 3", "1 2 2", 0},
           {"2000-01-30 1.0 3", "1 1 2", 0},     // no time of day: the step follows the date
           {"2000-01-01 365", "1 12 12", 0},     // a date and a count: the count is the step
           {"2000-02-29 00:00:00 1 3", "2 3 3", 0},
           // Forms Raven doesn't read as a header leave the block undated: the yearly mean.
           {"01/30/2000 00:00:00 1.0 3", "6.5 6.5 6.5", 3},
           {"20000130 00:00:00 1.0 3", "6.5 6.5 6.5", 3},
           {"2000-02-30 00:00:00 1.0 3", "6.5 6.5 6.5", 3},
           {"2000-01-30 00:00:00 0 3", "6.5 6.5 6.5", 3},
           {"2000-01-30 00:00:00 -1 3", "6.5 6.5 6.5", 3},
           {"2000-01-30 25:00:00 1.0 3", "6.5 6.5 6.5", 3},
           {"2000-01-30", "6.5 6.5 6.5", 3},
       }) {
    ClimateCounts counts;
    const std::string text = std::string(":Data TEMP_AVE C\n") + row.header + "\n0 0 0\n:EndData\n";
    EXPECT_EQ(rewritten(text, by_month, &counts),
              std::string(":Data TEMP_AVE C\n") + row.header + "\n" + row.values + "\n:EndData\n")
        << row.header;
    EXPECT_EQ(counts.adjusted, 3u) << row.header;
    EXPECT_EQ(counts.undated, row.undated) << row.header;
  }

  // A change that is the same in every month dates nothing, so nothing counts as undated.
  ClimateCounts counts;
  EXPECT_EQ(rewritten(":MultiData\nsomeday\n:Parameters TEMP_MAX\n1\n:EndMultiData\n",
                      change_of(R"({"temperature_delta":2})"), &counts),
            ":MultiData\nsomeday\n:Parameters TEMP_MAX\n3\n:EndMultiData\n");
  EXPECT_EQ(counts, (ClimateCounts{1, 0, 0, 0}));
}

TEST(ClimateDating, ObservationBlocksAndOtherDirectivesAreLeftAlone) {
  const std::string text =
      ":ObservationData PRECIP 1 mm/d\n2000-01-01 00:00:00 1.0 2\n1.0\n2.0\n:EndObservationData\n"
      ":ObservationWeights HYDROGRAPH 1\n2000-01-01 00:00:00 1.0 1\n1\n:EndObservationWeights\n"
      ":Data PRECIP mm/d\n:Units mm/d\n2000-01-01 00:00:00 1.0 2\n:RedirectToFile x.rvt\n1.0\n2.0\n:EndData\n"
      "3.0\n";
  ClimateCounts counts;
  EXPECT_EQ(rewritten(text, change_of(R"({"precipitation_factor":2})"), &counts),
            ":ObservationData PRECIP 1 mm/d\n2000-01-01 00:00:00 1.0 2\n1.0\n2.0\n:EndObservationData\n"
            ":ObservationWeights HYDROGRAPH 1\n2000-01-01 00:00:00 1.0 1\n1\n:EndObservationWeights\n"
            ":Data PRECIP mm/d\n:Units mm/d\n2000-01-01 00:00:00 1.0 2\n:RedirectToFile x.rvt\n2\n4\n:EndData\n"
            "3.0\n");
  EXPECT_EQ(counts.adjusted, 2u);
}

// Raven knows forcing commands in their own letter case only (checked with Raven 4.12:
// ":monthlyaveevaporation" is an "unrecognized command" it ignores), so a line in another
// case is no forcing to change; a header's words are split at commas as at blanks.
TEST(ClimatePass, CommandsInAnotherLetterCaseAreLinesRavenIgnores) {
  const std::string months = " 1 1 1 1 1 1 1 1 1 1 1 1\n";
  const std::string doubled = " 2 2 2 2 2 2 2 2 2 2 2 2\n";
  const std::string warmer = " 2 2 2 2 2 2 2 2 2 2 2 2\n";
  const std::string dated = "2000-01-01 00:00:00 1.0 1\n";
  struct Case {
    std::string text;
    std::string changed;  // empty: left as it is
  };
  const Case cases[] = {
      {":Data PRECIP mm/d\n" + dated + "1.0\n:EndData\n", ":Data PRECIP mm/d\n" + dated + "2\n:EndData\n"},
      {":Data,PRECIP,mm/d\n" + dated + "1.0\n:EndData\n", ":Data,PRECIP,mm/d\n" + dated + "2\n:EndData\n"},
      {":data PRECIP mm/d\n" + dated + "1.0\n:EndData\n", ""},
      {":MultiData\n" + dated + ":Parameters PRECIP\n:Units mm/d\n1.0\n:EndMultiData\n",
       ":MultiData\n" + dated + ":Parameters PRECIP\n:Units mm/d\n2\n:EndMultiData\n"},
      {":multidata\n" + dated + ":Parameters PRECIP\n:Units mm/d\n1.0\n:EndMultiData\n", ""},
      {":MultiData\n" + dated + ":parameters PRECIP\n:Units mm/d\n1.0\n:EndMultiData\n", ""},
      {":MonthlyAveEvaporation" + months, ":MonthlyAveEvaporation" + doubled},
      {":monthlyaveevaporation" + months, ""},
      {":MonthlyAveTemperature" + months, ":MonthlyAveTemperature" + warmer},
      {":MONTHLYAVETEMPERATURE" + months, ""},
  };
  const ClimateChange change = change_of(R"({"temperature_delta":1,"precipitation_factor":2,"pet_factor":2})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rewritten(c.text, change), c.changed.empty() ? c.text : c.changed);
  }
}

// A forcing file that cannot be read is named in the refusal.
TEST(ForcingRewrite, AFileThatCannotBeReadIsNamed) {
  testing::TempDir tmp;
  fs::create_directories(tmp.path() / "folder.rvt");
  const ClimateChange change = change_of(R"({"temperature_delta":1})");
  for (const auto& [name, text] : {std::pair{"missing.rvt", "Could not read missing.rvt: No such file or directory."},
                                   std::pair{"folder.rvt", "Could not read folder.rvt: Invalid argument."}}) {
    const fs::path file = tmp.path() / name;
    try {
      rewrite_forcing_file(files::env(), file, file, change, Layout::Rvt);
      ADD_FAILURE() << name;
    } catch (const AppError& e) {
      EXPECT_EQ(e.text().substr(0, std::string_view(text).size()), text);
      EXPECT_EQ(e.path(), file);
    }
  }
}

// ---- the fixture models --------------------------------------------------------------------

TEST(FixtureClimate, SalmonHbvYearlyChangeRewritesForcingAndNormalsOnly) {
  testing::TempDir tmp;
  FIXTURE_COPY(model, "Salmon_HBV", tmp.path() / "Salmon_HBV");
  const fs::path meteo = *model / "data_obs" / "Salmon-River-Near-Prince-George_meteo_daily.rvt";
  const fs::path observed = *model / "data_obs" / "Salmon-River-Near-Prince-George_Qobs_daily.rvt";
  const fs::path main_rvt = *model / "raven-hbv-salmon.rvt";
  const std::string observed_before = files::read_file(observed);
  ASSERT_FALSE(files::read_file(main_rvt).ends_with("\n"));  // the fixture ends without a line break

  const ClimateCounts counts = apply_climate(files::env(), 
      model_in(*model), change_of(R"({"temperature_delta":2,"precipitation_factor":1.1,"pet_factor":0.9})"));
  // 20,819 days of five columns, and the twelve monthly evaporation values.
  EXPECT_EQ(counts, (ClimateCounts{104'107, 0, 1, 0}));

  const TextLines forcing = read_lines(meteo);
  ASSERT_GT(forcing.lines.size(), 5u);
  EXPECT_EQ(forcing.lines[1], " 1954-01-01  0:00:00   1  20819");
  EXPECT_EQ(forcing.lines[4], "0 0 -15.991528 -2.024469 0");
  EXPECT_EQ(forcing.lines[5], "0 7.3309181 -9.351411 -1.207881 0");
  EXPECT_EQ(files::read_file(observed), observed_before);

  const std::string main_text = files::read_file(main_rvt);
  EXPECT_NE(main_text.find("  :MonthlyAveEvaporation, 0.0252, 0.0801, 0.2835, 0.9027, 1.8693, 2.6631, 2.871, "
                           "2.2932, 1.2438, 0.468, 0.0909, 0.0207,\r\n"),
            std::string::npos);
  EXPECT_NE(main_text.find("  :MonthlyAveTemperature, -9.4, -5.2,  -0.8,  4.8,   10.1,   14.2,  16.4,  15.5,  10.9,   "
                           "5.4,   -2,  -7.3,\r\n"),
            std::string::npos);
  // The commented copies of those lines stay as they were.
  EXPECT_NE(main_text.find("  #     :MonthlyAveEvaporation, 0.028, 0.089,"), std::string::npos);
  EXPECT_TRUE(main_text.ends_with(":RedirectToFile data_obs/Salmon-River-Near-Prince-George_Qobs_daily.rvt\r\n"));
  EXPECT_EQ(main_text.find("\n"), main_text.find("\r\n") + 1);
  EXPECT_EQ(split_text(main_text).line_ending, "\r\n");
}

TEST(FixtureClimate, IrondequoitKeepsCommaSeparatedHeadersTabsAndTrailingCommas) {
  testing::TempDir tmp;
  FIXTURE_COPY(model, "Irondequoit", tmp.path() / "Irondequoit");
  const ClimateCounts counts = apply_climate(files::env(), model_in(*model), change_of(R"({"temperature_delta":1,"pet_factor":2})"));
  EXPECT_EQ(counts.undated, 0u);
  EXPECT_EQ(counts.adjusted, 4749u * 3);  // every row's two temperatures and its PET
  const TextLines gauge = read_lines(*model / "IrondequoitGauge.rvt");
  EXPECT_EQ(gauge.line_ending, "\r\n");
  EXPECT_EQ(gauge.lines[1], "2000-01-01 00:00:00 1.0 4749 ");
  EXPECT_EQ(gauge.lines[2], ":Parameters,PRECIP,TEMP_DAILY_MIN,TEMP_DAILY_MAX,PET");
  EXPECT_EQ(gauge.lines[4], "\t0.056154,0.100184,16.429463,1.218201304,");
  EXPECT_EQ(gauge.lines[15], "\t8.000244,-9.447633,0.365628,0,");
}

// ---- files too large to hold -----------------------------------------------------------

// The names in the folder that the atomic write gives its temporaries.
std::vector<std::string> temporaries_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".tmp-") != std::string::npos) out.push_back(e.path().filename().string());
  return out;
}

// A :MultiData block of `rows` rows of temperature and precipitation, each row `row`.
std::string multi_data(std::size_t rows, std::string_view row, std::string_view ending) {
  std::string out = ":MultiData" + std::string(ending) + "2000-01-01 00:00:00 1.0 " + std::to_string(rows) +
                    std::string(ending) + ":Parameters TEMP_AVE PRECIP" + std::string(ending) + ":Units C mm/d" +
                    std::string(ending);
  out.reserve(out.size() + rows * (row.size() + ending.size()) + 64);
  for (std::size_t i = 0; i < rows; ++i) (out += row) += ending;
  return out + ":EndMultiData" + std::string(ending);
}

// Past the size a file is read whole, a forcing file is rewritten a line at a time into a
// new file that takes its name at the end: byte for byte what a small file gets, its CRLF
// endings and a Windows-1252 byte at its very end kept.
TEST(ClimateLargeFiles, AForcingFileOfTwentyMegabytesIsRewrittenLikeASmallOne) {
  testing::TempDir tmp;
  constexpr std::size_t kRows = 2'400'000;  // 9 bytes a row: over 20 MB
  write_file(tmp.path() / "model.rvt", ":RedirectToFile forcing.rvt\r\n");
  write_file(tmp.path() / "forcing.rvt", multi_data(kRows, "2.5,1.25", "\r\n") + "# \xb0" "C\r\n");
  ASSERT_GT(fs::file_size(tmp.path() / "forcing.rvt"), text::kMaxWholeModelFileBytes);

  const ClimateCounts counts =
      apply_climate(files::env(), model_in(tmp.path()), change_of(R"({"temperature_delta":1,"precipitation_factor":2})"));
  EXPECT_EQ(counts.adjusted, 2 * kRows);
  const std::string expected = multi_data(kRows, "3.5,2.5", "\r\n") + "# \xb0" "C\r\n";
  EXPECT_TRUE(files::read_file(tmp.path() / "forcing.rvt") == expected);
  EXPECT_EQ(temporaries_in(tmp.path()), std::vector<std::string>{});
}

// A line too long to hold passes as it stands where the change reads nothing in it (a
// comment, or bytes outside any block), a CR within it kept; one inside a block is refused
// with a sentence naming the file and the line, and the file is left as it was.
TEST(ClimateLargeFiles, ALineTooLongToHoldPassesOutsideABlockAndIsRefusedInsideOne) {
  testing::TempDir tmp;
  constexpr std::size_t kLong = std::size_t{17} << 20;
  std::string comment = "# " + std::string(kLong, 'x');
  for (std::size_t at = 4095; at < comment.size(); at += 4096) comment[at] = '\r';
  const std::string hole(kLong, '\0');
  const std::string data = ":Data TEMP_AVE C\n2000-01-01 00:00:00 1.0 2\n1.0\n2.0\n:EndData\n";
  write_file(tmp.path() / "model.rvt", comment + "\n" + hole + "\n" + data);
  EXPECT_EQ(apply_climate(files::env(), model_in(tmp.path()), change_of(R"({"temperature_delta":1})")).adjusted, 2u);
  EXPECT_TRUE(files::read_file(tmp.path() / "model.rvt") ==
              comment + "\n" + hole + "\n:Data TEMP_AVE C\n2000-01-01 00:00:00 1.0 2\n2\n3\n:EndData\n");

  const std::string inside = ":Data TEMP_AVE C\n2000-01-01 00:00:00 1.0 2\n" + std::string(kLong, ' ') + "1.0\n:EndData\n";
  write_file(tmp.path() / "model.rvt", data + inside);
  const auto refused = testing::app_failure(
      [&] { apply_climate(files::env(), model_in(tmp.path()), change_of(R"({"temperature_delta":1})")); });
  EXPECT_EQ(refused.first, 413);
  EXPECT_EQ(refused.second,
            "model.rvt holds a line longer than 16 MB (line 8) where the climate change reads forcing values; nothing "
            "was changed. Break it into shorter lines and apply the scenario again.");
  EXPECT_TRUE(files::read_file(tmp.path() / "model.rvt") == data + inside);
  EXPECT_EQ(temporaries_in(tmp.path()), std::vector<std::string>{});
}

// A write that fails part way (here at a file-size limit, as a full disk would) leaves the
// file as it was and no part of the new one beside it.
TEST(ClimateLargeFiles, AWriteThatFailsPartWayLeavesTheFileAsItWas) {
  testing::TempDir tmp;
  const std::string forcing = multi_data(2'400'000, "2.5,1.25", "\n");
  write_file(tmp.path() / "model.rvt", forcing);
  const model_reader::Model model = model_in(tmp.path());
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = before;
  limited.rlim_cur = rlim_t{4} << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const auto failed = testing::app_failure([&] { apply_climate(files::env(), model, change_of(R"({"temperature_delta":1})")); });
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(failed.first, 500) << failed.second;
  EXPECT_TRUE(files::read_file(tmp.path() / "model.rvt") == forcing);
  EXPECT_EQ(temporaries_in(tmp.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace tolvane::model_changes::climate
