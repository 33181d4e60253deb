// Model-relative paths typed by users, the primary .rvi and .rvt, the simulation and forcing
// windows, forcing variables, checks of uploaded replacement files and the model's input
// file list.
#include "services/model_changes/model_queries.hpp"

#include "services/data_pipeline/alignment.hpp"
#include "services/data_pipeline/coverage.hpp"
#include "services/model_reader/model_reader.hpp"
#include "support/small_raven_model.hpp"

#include <gtest/gtest.h>

namespace tolvane::model_changes {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

tabular::DateTime at(std::string_view text) { return tabular::parse_datetime(text).value(); }

TEST(CleanRelative, AcceptsPlainNamesInsideTheModelFolderOnly) {
  struct Row {
    std::string given;
    std::optional<std::string> cleaned;
  };
  for (const Row& row : std::vector<Row>{
           {" inputs\\model.rvt ", "inputs/model.rvt"},
           {"model.rvi", "model.rvi"},
           {"a/./b.rvt", "a/./b.rvt"},
           {"a//b/", "a//b/"},
           {".hidden/x.rvt", ".hidden/x.rvt"},
           {"\u00a0data\tobs/q.rvt\u3000", "data\tobs/q.rvt"},
           {"", std::nullopt},
           {"   ", std::nullopt},
           {"/etc/x", std::nullopt},
           {"\\etc\\x", std::nullopt},
           {"./x.rvt", std::nullopt},
           {".", std::nullopt},
           {"../x.rvt", std::nullopt},
           {"a/../b", std::nullopt},
           {"a/..", std::nullopt},
       }) {
    if (row.cleaned) {
      EXPECT_EQ(clean_relative(row.given), *row.cleaned) << row.given;
    } else {
      EXPECT_EQ(testing::app_failure([&] { clean_relative(row.given); }),
                std::make_pair(400, "\u201c" + row.given + "\u201d isn't a file inside the model folder."))
          << row.given;
    }
  }
  EXPECT_EQ(testing::app_failure([] { clean_relative(std::string("a\0b", 3)); }).first, 400);
}

TEST(PrimaryFiles, TheRecordedRviElseTheOneTheStoreInfers) {
  testing::TempDir tmp;
  const fs::path d = tmp.path();
  EXPECT_FALSE(primary_rvi_path(d, std::nullopt));
  write_file(d / "b.rvi", "");
  write_file(d / "B.RVI", "");
  EXPECT_EQ(primary_rvi_path(d, "missing.rvi"), d / "B.RVI");
  write_file(d / "a.rvi", "");
  EXPECT_EQ(primary_rvi_path(d, std::nullopt), d / "B.RVI");  // byte order: capitals first
  // The runs read model.rvi when nothing is recorded, so a scenario edits that one too.
  write_file(d / "Model.RVI", "");
  EXPECT_EQ(primary_rvi_path(d, std::nullopt), d / "Model.RVI");
  EXPECT_EQ(primary_rvi_path(d, "a.rvi"), d / "a.rvi");

  // The main .rvt is the model reader's, readable only when Raven can open it.
  auto main_rvt = [&](const std::optional<std::string>& rvi) -> std::optional<fs::path> {
    const model_reader::Model model = model_reader::read_folder(d, rvi);
    const model_reader::ModelFile* rvt = model.main(model_reader::Kind::Rvt);
    if (!rvt || !rvt->readable()) return std::nullopt;
    return rvt->path;
  };
  EXPECT_FALSE(main_rvt(std::nullopt));
  write_file(d / "Model.rvt", "");
  EXPECT_EQ(main_rvt(std::nullopt), d / "Model.rvt");
  EXPECT_FALSE(main_rvt("a.rvi"));
}

TEST(Windows, SimulationAndForcingWindowsOfTheSmallModel) {
  testing::TempDir tmp;
  testing::write_small_model(tmp.path(), true);
  const auto window = simulation_window(tmp.path(), std::nullopt);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->start, at("2000-01-30"));
  EXPECT_EQ(window->duration_days, 5);
  const auto forcing = forcing_window(tmp.path(), std::nullopt);
  ASSERT_TRUE(forcing);
  EXPECT_EQ(forcing->start, at("2000-01-30"));
  EXPECT_EQ(forcing->end, at("2000-02-04"));

  // A length no date-time can end, and a model without its files, give no window.
  write_file(tmp.path() / "model.rvi", ":StartDate 2000-01-30 00:00:00\n:Duration 1e8\n");
  EXPECT_FALSE(simulation_window(tmp.path(), std::nullopt));
  fs::remove(tmp.path() / "model.rvt");
  EXPECT_FALSE(forcing_window(tmp.path(), std::nullopt));
  EXPECT_FALSE(simulation_window(tmp.path() / "nowhere", std::nullopt));
}

TEST(ForcingVariables, NamesDataAndMultiDataColumnsOnly) {
  EXPECT_EQ(forcing_variables(":Data RAINFALL mm/d\r\n:MultiData\n:Parameters TEMP_AVE,rainfall\n:EndMultiData\n"
                              ":Parameters SNOWFALL\n# :Data SNOWFALL\n  :Data SNOW_FRAC # comment\n:Data\n"),
            (std::vector<std::string>{"RAINFALL", "SNOW_FRAC", "TEMP_AVE"}));
  EXPECT_TRUE(forcing_variables("").empty());
  // Raven knows its commands in their own letter case only.
  EXPECT_EQ(forcing_variables(":data RAINFALL\n:multidata\n:Parameters TEMP_AVE\n:endmultidata\n:MultiData\n"
                              ":parameters SNOWFALL\n:Parameters PET\n:EndMultiData\n"),
            std::vector<std::string>{"PET"});
}

class Replacement : public ::testing::Test {
 protected:
  testing::TempDir tmp_;
  fs::path model_ = tmp_.path() / "model";
  Window window_{at("1999-10-01"), 500};

  std::vector<std::string> check(const std::string& target, std::string_view bytes,
                                 std::optional<Window> window = std::nullopt) const {
    return check_replacement(model_, model_ / target, bytes, window);
  }
};

TEST_F(Replacement, NonTextUploadsAreWarnedAboutOnlyForRavenFiles) {
  EXPECT_EQ(check("Model.RVP", "\xff\xfe\x00"),
            (std::vector<std::string>{"It isn't a text file, so Raven can't read it as a .rvp file."}));
  EXPECT_TRUE(check("grid.nc", "\xff\xfe\x00").empty());
  EXPECT_TRUE(check("README", "\xff").empty());
  EXPECT_TRUE(check("model.r", "\xff").empty());
  EXPECT_TRUE(check("model.rvh", ":SubBasins\n").empty());
  EXPECT_TRUE(check("model.rvh", "# Mod\xe8le\n:SubBasins\n").empty());  // Latin-1 is text
  EXPECT_EQ(check("model.rvi", std::string_view("# x\0", 4)).size(), 1u);
}

TEST_F(Replacement, AnRvtIsComparedWithThePresentFileAndTheWindow) {
  write_file(model_ / "forcing.rvt", ":MultiData\n2000-01-01 00:00:00 1.0 2\n:Parameters RAINFALL TEMP_AVE\n");
  EXPECT_EQ(check("forcing.rvt", ":Data RAINFALL mm/d\n2000-01-01 00:00:00 1.0 366\n", window_),
            (std::vector<std::string>{
                "It doesn't have TEMP_AVE, which the current file provides.",
                "It covers 2000-01-01 to 2000-12-31, but the simulation runs 1999-10-01 to 2001-02-11. Set the "
                "scenario's period inside its dates."}));
  // A file with no forcing names misses nothing; forcing that covers the window is fine.
  EXPECT_TRUE(check("forcing.rvt", "# nothing here\n", window_).empty());
  EXPECT_TRUE(check("other.rvt", ":Data TEMP_AVE\n1999-10-01 00:00:00 1.0 500\n", window_).empty());
  EXPECT_EQ(check("other.rvt", ":Data TEMP_AVE\n1999-10-01 00:00:00 1.0 499\n", window_).size(), 1u);
  EXPECT_EQ(check("other.rvt", ":Data TEMP_AVE\n1999-10-02 00:00:00 1.0 500\n", window_).size(), 1u);
  EXPECT_TRUE(check("other.rvt", ":Data TEMP_AVE\n1999-10-01 00:00:00 1.0 499\n").empty());
  // A header whose span no date-time holds gives no coverage warning, and no failure.
  EXPECT_TRUE(check("other.rvt", ":Data TEMP_AVE\n1999-10-01 00:00:00 1.0 99999999999\n", window_).empty());
}

TEST_F(Replacement, RedirectsInAnUploadAreFollowedOnlyInsideTheModelFolder) {
  // Forcing too short for the window, at three places: inside, beside and above the model.
  const std::string short_forcing = ":Data TEMP_AVE\n2000-01-01 00:00:00 1.0 10\n";
  write_file(model_ / "data" / "inside.rvt", short_forcing);
  write_file(tmp_.path() / "outside.rvt", short_forcing);
  const std::string absolute = (tmp_.path() / "outside.rvt").string();
  for (const std::string& upload :
       {":RedirectToFile " + absolute + "\n", std::string(":RedirectToFile ../outside.rvt\n"),
        std::string(":RedirectToFile data/../../outside.rvt\n")})
    EXPECT_TRUE(check("forcing.rvt", upload, window_).empty()) << upload;
  EXPECT_EQ(check("forcing.rvt", ":RedirectToFile data/../data/inside.rvt\n", window_).size(), 1u);
  // Relative names start from the model folder, wherever the file naming them lies.
  EXPECT_EQ(check("data/forcing.rvt", ":RedirectToFile data/inside.rvt\n", window_).size(), 1u);
  EXPECT_TRUE(check("data/forcing.rvt", ":RedirectToFile ../../outside.rvt\n", window_).empty());

  // Without a root folder the coverage follows them all, as the data routes always have.
  EXPECT_TRUE(data_pipeline::forcing_coverage(":RedirectToFile " + absolute + "\n", model_, 0));
  EXPECT_TRUE(data_pipeline::forcing_coverage(":RedirectToFile ../outside.rvt\n", model_, 0));
}

class DataRoutesRedirects : public testing::ProjectFixture {};

TEST_F(DataRoutesRedirects, PeriodAlignmentStillFollowsRedirectsOutOfTheModelFolder) {
  testing::TempDir elsewhere;
  write_file(elsewhere.path() / "outside.rvt", ":Data TEMP_AVE\n2000-01-01 00:00:00 1.0 10\n");
  write_model("model.rvi", ":StartDate 2000-01-01 00:00:00\n:Duration 10\n");
  write_model("model.rvt", ":RedirectToFile " + (elsewhere.path() / "outside.rvt").string() + "\n");
  const json::object answer = data_pipeline::period_alignment(store_, id_);
  EXPECT_EQ(answer.at("status"), "aligned") << json::write_compact(answer);
}

TEST(ModelInputFiles, ListsTheFilesTheModelReadsInTheOrderRavenReachesThem) {
  testing::TempDir tmp;
  const fs::path d = tmp.path();
  for (const char* name : {"Model.rvp", "forcing/grid.NC", "a/b/c/d.rvt", "notes.csv", "backups/model.rvi",
                           "old.rvp", "forcing/old_rain.rvt", "model.rvh", "model.rvc"})
    write_file(d / name, "");
  write_file(d / "model.rvi", ":rvp_Filename Model.rvp\n");
  write_file(d / "model.rvt", ":RedirectToFile forcing/rain.rvt\n:GriddedForcing g\n  :FileNameNC forcing/grid.NC\n"
                              ":EndGriddedForcing\n:EnsimTimeSeries forcing/LAJ.tb0\n");
  // A line after its redirect, so that Raven goes on reading model.rvt after it.
  write_file(d / "forcing/rain.rvt", ":RedirectToFile model.rvh\n\n");
  write_file(d / "forcing/LAJ.tb0", ":ColumnName PRECIP\n:EndHeader\n");
  // Unnamed files are not inputs, and a name that leads nowhere is left out.
  EXPECT_EQ(model_input_files(model_reader::read(d, "model.rvi")),
            (std::vector<std::string>{"model.rvi", "Model.rvp", "model.rvh", "model.rvt", "forcing/rain.rvt",
                                      "forcing/grid.NC", "forcing/LAJ.tb0", "model.rvc"}));
  EXPECT_EQ(model_input_files(model_reader::read(d / "missing", "model.rvi")), std::vector<std::string>{});
}

}  // namespace
}  // namespace tolvane::model_changes
