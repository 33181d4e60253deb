#include "services/model_reader/model_reader.hpp"
#include "services/model_reader/raven_lines.hpp"

#include "support/project_fixture.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolvane;
using model_reader::Kind;
using model_reader::Problem;
using tolvane::testing::TempDir;
using tolvane::testing::write_file;
namespace fs = std::filesystem;

namespace {

class ModelReaderTest : public ::testing::Test {
 protected:
  fs::path model() const { return dir.path() / "model"; }
  void write(const std::string& name, std::string_view text) const { write_file(model() / name, text); }
  model_reader::Model read() const { return model_reader::read(model(), "m.rvi"); }

  // The labels of the readable files of the model, in reading order.
  static std::vector<std::string> labels(const model_reader::Model& m) {
    std::vector<std::string> out;
    for (const auto& f : m.files)
      if (f.readable()) out.push_back(f.label);
    return out;
  }
  static const model_reader::ModelFile* labelled(const model_reader::Model& m, std::string_view label) {
    for (const auto& f : m.files)
      if (f.label == label) return &f;
    return nullptr;
  }

  void write_basic_model() const {
    write("m.rvi", "# a model\n:StartDate 2000-01-01\n");
    write("m.rvp", ":GlobalParameter X 1\n");
    write("m.rvh", ":SubBasins\n:EndSubBasins\n");
    write("m.rvc", "");
    write("m.rvt",
          ":Gauge G1\n  :RedirectToFile data/meteo.rvt\n:EndGauge\n"
          ":RedirectToFile data/flow.rvt   # observed flow\n");
    write("data/meteo.rvt", ":MultiData\n2000-01-01 00:00:00 1 3\n:Parameters PRECIP TEMP_MAX\n:Units mm C\n1 2\n:EndMultiData\n");
    write("data/flow.rvt", ":ObservationData HYDROGRAPH 36 m3/s\n2000-01-01 00:00:00 1 1\n5\n:EndObservationData\n");
  }

  TempDir dir;
};

TEST_F(ModelReaderTest, ReadsOnlyTheFilesRavenReadsWhateverElseLiesInTheFolder) {
  write_basic_model();
  // Old copies, backups and files left from before: Raven reads none of them.
  write("old_weights.rvt", ":ObservationWeights HYDROGRAPH 36\n2000-01-01 00:00:00 1 1\n0\n:EndObservationWeights\n");
  write("data/meteo_backup.rvt", ":MultiData\n:Parameters PRECIP\n:EndMultiData\n");
  write("old.rvp", ":GlobalParameter X 2\n");
  write("old.rvh", ":SubBasins\n:EndSubBasins\n");

  const auto m = read();
  EXPECT_EQ(labels(m), (std::vector<std::string>{"m.rvi", "m.rvp", "m.rvh", "m.rvt", "data/meteo.rvt", "data/flow.rvt", "m.rvc"}));
  ASSERT_EQ(m.forcing_files().size(), 1u);
  EXPECT_EQ(m.forcing_files()[0]->label, "data/meteo.rvt");
  EXPECT_EQ(m.forcing_files()[0]->forcing[0].variables, (std::vector<std::string>{"PRECIP", "TEMP_MAX"}));
  EXPECT_EQ(m.forcing_files()[0]->forcing[0].gauge, "G1");
  ASSERT_EQ(m.observation_files().size(), 1u);
  EXPECT_EQ(m.observation_files()[0]->observations[0].subbasin, "36");
  EXPECT_EQ(m.main(Kind::Rvp)->label, "m.rvp");
  EXPECT_EQ(m.main_kind_of(*labelled(m, "data/flow.rvt")), Kind::Rvt);
  EXPECT_TRUE(m.reads(model() / "data" / "flow.rvt"));
  EXPECT_FALSE(m.reads(model() / "old_weights.rvt"));
  EXPECT_TRUE(m.problems().empty());
}

TEST_F(ModelReaderTest, TheRviNamesMainFilesOnlyInTheSpellingRavenHonours) {
  write_basic_model();
  write("members/member_02.rvp", ":GlobalParameter X 3\n");
  write("member_01.rvp", ":GlobalParameter X 4\n");
  struct Case {
    const char* line;
    const char* rvp;
  };
  const Case cases[] = {
      {":rvp_Filename members/member_02.rvp", "members/member_02.rvp"},
      // Raven 4.12 ignores these as unrecognised commands and reads <stem>.rvp.
      {":RVP_Filename members/member_02.rvp", "m.rvp"},
      {":rvp_filename members/member_02.rvp", "m.rvp"},
      {"# :rvp_Filename members/member_02.rvp", "m.rvp"},
  };
  for (const auto& c : cases) {
    write("m.rvi", std::string(":StartDate 2000-01-01\n") + c.line + "\n");
    const auto m = read();
    ASSERT_NE(m.main(Kind::Rvp), nullptr) << c.line;
    EXPECT_EQ(m.main(Kind::Rvp)->label, c.rvp) << c.line;
  }
}

TEST_F(ModelReaderTest, NamesRavenCannotOpenOnLinuxAreProblemsNotFiles) {
  write_basic_model();
  write("Obs/Flow2.rvt", ":ObservationData HYDROGRAPH 36 m3/s\n:EndObservationData\n");
  write("data/nested.rvt", ":RedirectToFile data/deeper.rvt\n");
  write("data/deeper.rvt", ":RedirectToFile data/deepest.rvt\n");
  write("data/deepest.rvt", ":MultiData\n:EndMultiData\n");
  write("m.rvt",
        ":RedirectToFile data\\meteo.rvt\n:RedirectToFile obs/flow2.rvt\n:RedirectToFile nowhere.rvt\n"
        ":RedirectToFile data/nested.rvt\n");
  write("m.rvp", "\xEF\xBB\xBF:GlobalParameter X 1\n");
  write("m.rvi", "\xEF\xBB\xBF# a mark before the .rvi's first line is harmless\n");

  const auto m = read();
  struct Case {
    const char* label;
    Problem problem;
    const char* detail;
  };
  const Case cases[] = {
      {"m.rvp", Problem::ByteOrderMark, ""},
      {"data\\meteo.rvt", Problem::Backslash, "data/meteo.rvt"},
      {"obs/flow2.rvt", Problem::CaseMismatch, "Obs/Flow2.rvt"},
      {"nowhere.rvt", Problem::Missing, ""},
      {"data/deepest.rvt", Problem::TooDeep, ""},
  };
  ASSERT_EQ(m.problems().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& f = *m.problems()[i];
    EXPECT_EQ(f.label, cases[i].label);
    EXPECT_EQ(f.problem, cases[i].problem) << f.label;
    EXPECT_EQ(f.problem == Problem::Backslash ? f.corrected : f.disk_name, cases[i].detail) << f.label;
  }
  // The sentence names the corrected name and the line that named the file.
  EXPECT_EQ(model_reader::problem_sentence(m, *m.problems()[1]),
            "Cannot find file data\\meteo.rvt, named by :RedirectToFile on line 1 of m.rvt: Raven on Linux reads \"\\\" as "
            "part of the name. Write data/meteo.rvt.");
  // Nothing a problem file holds is taken for the model's.
  EXPECT_TRUE(m.forcing_files().empty());
  EXPECT_TRUE(m.observation_files().empty());
}

TEST_F(ModelReaderTest, LinksAreFollowedAndMarkedAndNetCdfAndEnsimInputIsNamed) {
  write_basic_model();
  write_file(dir.path() / "shared" / "m.rvt",
             ":GriddedForcing grid\n  :ForcingType PRECIP\n  :FileNameNC data/x_daily.nc\n:EndGriddedForcing\n"
             ":Gauge G2\n  :EnsimTimeSeries data/station.tb0\n:EndGauge\n"
             "# :RedirectToFile data/Point_1.rvt\n");
  fs::remove(model() / "m.rvt");
  fs::create_symlink(dir.path() / "shared" / "m.rvt", model() / "m.rvt");
  write("data/x_daily.nc", "CDF");
  write("data/station.tb0", ":ColumnName TEMP_MAX PRECIP\n:EndHeader\n1 2\n");
  write("data/Point_1.rvt", ":Data RAINFALL mm/d\n:EndData\n");

  const auto m = read();
  const auto* rvt = m.main(Kind::Rvt);
  ASSERT_NE(rvt, nullptr);
  EXPECT_TRUE(rvt->link);
  EXPECT_TRUE(rvt->outside);
  EXPECT_TRUE(rvt->shared());
  ASSERT_EQ(rvt->forcing.size(), 2u);
  EXPECT_EQ(rvt->forcing[0].form, model_reader::ForcingBlock::Form::Gridded);
  EXPECT_EQ(m.files[*rvt->forcing[0].data_file].label, "data/x_daily.nc");
  EXPECT_EQ(rvt->forcing[1].form, model_reader::ForcingBlock::Form::Ensim);
  EXPECT_EQ(rvt->forcing[1].variables, (std::vector<std::string>{"TEMP_MAX", "PRECIP"}));
  EXPECT_FALSE(m.reads(model() / "data" / "Point_1.rvt"));
}

TEST_F(ModelReaderTest, AChangedFileIsReadAgainAndALongLineWithoutBreaksCostsLittle) {
  write_basic_model();
  EXPECT_EQ(read().observation_files().size(), 1u);
  write("m.rvt", ":RedirectToFile data/meteo.rvt\n");
  EXPECT_TRUE(read().observation_files().empty());
  // A file that appears where a name led nowhere is found at the next read.
  write("m.rvt", ":RedirectToFile data/later.rvt\n");
  EXPECT_EQ(read().problems().size(), 1u);
  write("data/later.rvt", ":ObservationData HYDROGRAPH 36 m3/s\n:EndObservationData\n");
  EXPECT_TRUE(read().problems().empty());
  // 64 MB of one line: scanned, never held.
  write("data/later.rvt", std::string(64 << 20, '0') + "\n:ObservationData HYDROGRAPH 7 m3/s\n");
  const auto m = read();
  ASSERT_EQ(m.observation_files().size(), 1u);
  EXPECT_EQ(m.observation_files()[0]->observations[0].subbasin, "7");
}

}  // namespace

// Each as Raven 4.12 reads the lines of a .rvt: a comment begins at a word of its own, the
// commands are matched with their letter case, and a redirected file that ends on a
// redirect of its own ends the reading of the file that redirected to it.
TEST_F(ModelReaderTest, LinesAreReadAsRavenParsesThem) {
  write_basic_model();
  write("data/inner.rvt", ":MultiData\n:Parameters PRECIP\n:EndMultiData\n");
  struct Case {
    const char* what;
    const char* outer;  // data/outer.rvt, redirected from line 1 of m.rvt
    const char* rvt;    // m.rvt after its first line
    std::vector<std::string> labels;
    std::optional<std::size_t> skipped_after;  // of m.rvt
  };
  const std::vector<Case> cases = {
      {"a nested redirect on the last line", ":RedirectToFile data/inner.rvt\n", ":RedirectToFile data/flow.rvt\n",
       {"m.rvi", "m.rvp", "m.rvh", "m.rvt", "data/outer.rvt", "data/inner.rvt", "m.rvc"}, 1},
      {"without a final line ending", ":RedirectToFile data/inner.rvt", ":RedirectToFile data/flow.rvt\n",
       {"m.rvi", "m.rvp", "m.rvh", "m.rvt", "data/outer.rvt", "data/inner.rvt", "m.rvc"}, 1},
      {"a blank line after it", ":RedirectToFile data/inner.rvt\n\n", ":RedirectToFile data/flow.rvt\n",
       {"m.rvi", "m.rvp", "m.rvh", "m.rvt", "data/outer.rvt", "data/inner.rvt", "data/flow.rvt", "m.rvc"}, {}},
      {"a command after it", ":RedirectToFile data/inner.rvt\n:Bogus\n", ":RedirectToFile data/flow.rvt\n",
       {"m.rvi", "m.rvp", "m.rvh", "m.rvt", "data/outer.rvt", "data/inner.rvt", "data/flow.rvt", "m.rvc"}, {}},
      {"a lower-case redirect", ":redirecttofile data/inner.rvt\n", ":RedirectToFile data/flow.rvt #obs\n",
       {"m.rvi", "m.rvp", "m.rvh", "m.rvt", "data/outer.rvt", "data/flow.rvt", "m.rvc"}, {}},
      {"a glued hash", ":Bogus\n", ":RedirectToFile data/flow.rvt#obs\n",
       {"m.rvi", "m.rvp", "m.rvh", "m.rvt", "data/outer.rvt", "m.rvc"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write("data/outer.rvt", c.outer);
    write("m.rvt", std::string(":RedirectToFile data/outer.rvt\n") + c.rvt);
    const auto m = read();
    EXPECT_EQ(labels(m), c.labels);
    ASSERT_NE(labelled(m, "m.rvt"), nullptr);
    EXPECT_EQ(labelled(m, "m.rvt")->skipped_after, c.skipped_after);
    EXPECT_EQ(m.observation_files().size(), c.skipped_after ? 0u : std::count(c.labels.begin(), c.labels.end(), "data/flow.rvt"));
  }
  const auto glued = read();
  ASSERT_NE(labelled(glued, "data/flow.rvt#obs"), nullptr);
  EXPECT_EQ(labelled(glued, "data/flow.rvt#obs")->problem, Problem::Missing);
}

// The lines Raven cannot read as written are named, each with its line, and a writer of the
// file is refused with the same sentence.
TEST_F(ModelReaderTest, LinesRavenCannotReadAsWrittenAreNamed) {
  write_basic_model();
  write("data/meteo.rvt", ":multidata\n2000-01-01 00:00:00 1 3\n:Parameters PRECIP\n:EndMultiData\n");
  write("data/outer.rvt", ":RedirectToFile data/meteo.rvt\n");
  write("m.rvt",
        ":RedirectToFile data/outer.rvt\n:EndGauge\n:RedirectToFile data/flow.rvt\n:monthlyavetemperature 1\n");
  const auto m = read();
  const auto* meteo = labelled(m, "data/meteo.rvt");
  const auto* rvt = labelled(m, "m.rvt");
  ASSERT_TRUE(meteo && rvt);
  ASSERT_EQ(meteo->miscased.size(), 1u);
  EXPECT_EQ(model_reader::miscased_sentence(*meteo, meteo->miscased[0]),
            "Raven does not know :multidata on line 1 of data/meteo.rvt: it reads commands only in their own letter "
            "case, so it ignores the line. Write :MultiData.");
  // The skipped lower-case command is not named twice: its lines are skipped.
  EXPECT_TRUE(rvt->miscased.empty());
  EXPECT_EQ(model_reader::skipped_sentence(m, *rvt),
            "Raven skips line 3 and every line after it in m.rvt: data/outer.rvt, which line 1 redirects to, ends on a "
            ":RedirectToFile of its own, and that ends Raven's reading of m.rvt. Add a line after the last "
            ":RedirectToFile of data/outer.rvt, or move the lines before line 1.");
  EXPECT_EQ(model_reader::refusal_for(m, {rvt}), model_reader::skipped_sentence(m, *rvt));
  EXPECT_EQ(model_reader::refusal_for(m, {meteo}), model_reader::miscased_sentence(*meteo, meteo->miscased[0]));
  EXPECT_EQ(model_reader::refusal_for(m, {labelled(m, "m.rvp")}), std::nullopt);
}

// The output and water-use commands in another letter case are lines Raven ignores (checked
// with Raven 4.12: "IGNORING unrecognized command"), named with Raven's spelling; both
// spellings Raven takes of the NetCDF switch are its own.
TEST_F(ModelReaderTest, OutputAndWaterUseCommandsInAnotherCaseAreNamed) {
  struct Row {
    std::string line;
    std::optional<std::string> raven;  // none: Raven's own spelling
  };
  for (const Row& row : std::vector<Row>{
           {":customoutput DAILY AVERAGE SNOW ENTIRE_WATERSHED", ":CustomOutput"},
           {":CustomOutput DAILY AVERAGE SNOW ENTIRE_WATERSHED", std::nullopt},
           {":writeensimformat yes", ":WriteEnsimFormat"},
           {":suppressoutput", ":SuppressOutput"},
           {":SuppressOutputICs", std::nullopt},
           {":evaluationmetrics NASH_SUTCLIFFE", ":EvaluationMetrics"},
           {":writeforcingfunctions", ":WriteForcingFunctions"},
           {":writenetcdfformat", ":WriteNetcdfFormat"},
           {":WriteNetcdfFormat", std::nullopt},
           {":WriteNetCDFFormat", std::nullopt},
           {":writedemandfile", ":WriteDemandFile"},
           {":environmentalminflow 1", ":EnvironmentalMinFlow"},
       }) {
    write_basic_model();
    write("m.rvi", "# a model\n:StartDate 2000-01-01\n" + row.line + "\n");
    const auto m = read();
    if (!row.raven) {
      EXPECT_TRUE(m.rvi().miscased.empty()) << row.line;
      continue;
    }
    ASSERT_EQ(m.rvi().miscased.size(), 1u) << row.line;
    EXPECT_EQ(m.rvi().miscased[0].line, 3u);
    EXPECT_EQ(m.rvi().miscased[0].raven, *row.raven) << row.line;
  }
}

// A .rvp's class tables open only at Raven's spelling (checked with Raven 4.12: a miscased
// opening is ignored and Raven stops at the rows); of their closing lines, a miscased
// :EndSoilClasses or :EndSoilProfiles stops Raven too, while any command line closes a
// parameter list.
TEST_F(ModelReaderTest, ClassTableLinesInAnotherCaseAreNamed) {
  struct Row {
    std::string line;
    std::optional<std::string> raven;  // none: a line the checks pass
  };
  for (const Row& row : std::vector<Row>{
           {":soilparameterlist", ":SoilParameterList"},
           {":SoilParameterlist,", ":SoilParameterList"},
           {":landuseparameterlist", ":LandUseParameterList"},
           {":VEGETATIONPARAMETERLIST", ":VegetationParameterList"},
           {":snowparameterlist", ":SnowParameterList"},
           {":soilclasses", ":SoilClasses"},
           {":soilprofiles", ":SoilProfiles"},
           {":vegetationclasses", ":VegetationClasses"},
           {":landuseclasses", ":LandUseClasses"},
           {":terrainclasses", ":TerrainClasses"},
           {":endsoilclasses", ":EndSoilClasses"},
           {":EndSoilprofiles", ":EndSoilProfiles"},
           {":SoilParameterList", std::nullopt},
           {":endsoilparameterlist", std::nullopt},
           {":endlanduseclasses", std::nullopt},
       }) {
    write_basic_model();
    write("m.rvp", "# classes\n" + row.line + "\n");
    const auto m = read();
    const auto* rvp = labelled(m, "m.rvp");
    ASSERT_NE(rvp, nullptr);
    if (!row.raven) {
      EXPECT_TRUE(rvp->miscased.empty()) << row.line;
      EXPECT_EQ(model_reader::refusal_for(m, {rvp}), std::nullopt) << row.line;
      continue;
    }
    ASSERT_EQ(rvp->miscased.size(), 1u) << row.line;
    EXPECT_EQ(rvp->miscased[0].line, 2u);
    EXPECT_EQ(rvp->miscased[0].raven, *row.raven) << row.line;
    EXPECT_EQ(model_reader::refusal_for(m, {rvp}), model_reader::miscased_sentence(*rvp, rvp->miscased[0]))
        << row.line;
  }
}

// Raven reads :SubBasins rows by position whatever the :Attributes say (checked with Raven
// 4.12 on models written both ways), from the .rvh and the files it redirects to in place,
// and not from a table of another spelling.
TEST_F(ModelReaderTest, SubbasinRowsAreReadByPosition) {
  write_basic_model();
  struct Case {
    const char* what;
    const char* rvh;
    std::vector<std::string> rows;  // "id name downstream gauged"
  };
  const std::vector<Case> cases = {
      {"an ID word first",
       ":SubBasins\n  :Attributes, ID, NAME, DOWNSTREAM_ID, PROFILE, REACH_LENGTH, GAUGED\n"
       "  :Units, none, none, none, none, km, none\n  36, Nith_upper, 55, DEFAULT, 10.2, 1\n"
       "  55, Nith_outlet, -1, DEFAULT, 4.0, 1\n  60, Trib, 55, DEFAULT, 2.0, 0\n:EndSubBasins\n",
       {"36 Nith_upper 55 1", "55 Nith_outlet -1 1", "60 Trib 55 0"}},
      {"no ID word",
       ":SubBasins\n  :Attributes NAME DOWNSTREAM_ID PROFILE REACH_LENGTH GAUGED\n  36 Nith_upper 55 DEFAULT 10.2 1 # up\n"
       ":EndSubBasins\n",
       {"36 Nith_upper 55 1"}},
      {"rows in a redirected file, a short row",
       ":SubBasins\n  :RedirectToFile data/rows.rvt\n  7 Seven\n:EndSubBasins\n", {"1 One -1 1", "7 Seven  0"}},
      {"another spelling", ":Subbasins\n  1 One -1 DEFAULT 1 1\n:EndSubbasins\n", {}},
  };
  write("data/rows.rvt", "  1, One, -1, DEFAULT, _AUTO, 1.0\n\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write("m.rvh", c.rvh);
    std::vector<std::string> rows;
    for (const auto& r : model_reader::subbasin_rows(read()))
      rows.push_back(r.id + " " + r.name + " " + r.downstream_id + " " + (r.gauged ? "1" : "0"));
    EXPECT_EQ(rows, c.rows);
  }
}

// Raven reads :HRUs rows by position too: with the :Attributes names reordered, renamed or
// with ID first, a copy of Nith gives every output file byte for byte as before (checked
// with Raven 4.12). Rows in a redirected file count where the redirect stands; a table of
// another spelling is none.
TEST_F(ModelReaderTest, HruRowsAreReadByPosition) {
  write_basic_model();
  using Column = model_reader::HruRow::Column;
  struct Case {
    const char* what;
    const char* rvh;
    std::vector<std::string> rows;  // "id elevation latitude longitude land_use vegetation"
  };
  const std::vector<Case> cases = {
      {"reordered names",
       ":HRUs\n  :Attributes ELEVATION AREA LONGITUDE LATITUDE BASIN_ID VEG_CLASS LAND_USE_CLASS SOIL_PROFILE\n"
       "  1 160.8 388 43.6 -80.84 30 AGRI1 CROP1 SOILPROFC [NONE] [NONE] 0.71 176\n:EndHRUs\n",
       {"1 388 43.6 -80.84 AGRI1 CROP1"}},
      {"an ID word first, commas",
       ":HRUs\n  :Attributes, ID, AREA, ELEVATION\n  2, 29.1, 386, 43.6, -80.82, 30, FOREST1, FOREST1  # wood\n:EndHRUs\n",
       {"2 386 43.6 -80.82 FOREST1 FOREST1"}},
      {"rows in a redirected file, a short row",
       ":HRUs\n  :RedirectToFile data/hrus.rvt\n  4 1.0\n:EndHRUs\n", {"3 300 45 -75 URBAN -", "4 - - - - -"}},
      {"another spelling", ":hrus\n  1 1.0 300 45 -75 1 URBAN URBAN\n:endhrus\n", {}},
  };
  write("data/hrus.rvt", "  3 1.0 300 45 -75 1 URBAN\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write("m.rvh", c.rvh);
    std::vector<std::string> rows;
    for (const auto& r : model_reader::hru_rows(read())) {
      std::string row;
      for (Column column : {Column::Id, Column::Elevation, Column::Latitude, Column::Longitude, Column::LandUse,
                            Column::Vegetation})
        row += (row.empty() ? "" : " ") + std::string(r.field(column).value_or("-"));
      rows.push_back(row);
    }
    EXPECT_EQ(rows, c.rows);
  }
}
