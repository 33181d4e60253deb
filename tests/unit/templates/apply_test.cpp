/*
 * Applies the hbv_ec, gr4j and hmets templates to a model folder inside a temporary directory and
 * checks the text of the files that result. The fixture's apply() does the writing and returns
 * model.rvi, and rvp() then reads the parameter file from the same folder, so it is meaningful
 * only after an apply. Further tests cover backups of replaced files, the errors for an unknown id
 * and an unusable folder, and the two functions that edit directives in existing text. The exact
 * spacing of the lines is part of what is checked.
 */
#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/file_env.hpp"
#include "core/time.hpp"
#include "services/templates/apply.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tolvane::templates {
namespace {

namespace fs = std::filesystem;

// The order counts: apply() compares it with the list that apply_template_to_dir returns.
const std::vector<std::string> kFiveFiles = {"model.rvi", "model.rvp", "model.rvh", "model.rvt", "model.rvc"};

// Splits at newlines without inventing a last empty line: "a\n" gives one line, "a\n\n" gives "a"
// and "", and "a\nb" keeps the unfinished "b".
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string_view::npos; start = nl + 1)
    out.emplace_back(text.substr(start, nl - start));
  if (start < text.size()) out.emplace_back(text.substr(start));
  return out;
}

// The lines of the :HydrologicProcesses block, both ends included.
std::vector<std::string> process_block(const std::string& rvi) {
  // Markers must match a whole line. Without the opening line the result is empty; without the
  // closing line it runs to the end of the text, so a comparison with the expected block fails
  // either way.
  std::vector<std::string> out;
  bool open = false;
  for (const auto& line : lines_of(rvi)) {
    if (line == ":HydrologicProcesses") open = true;
    if (open) out.push_back(line);
    if (line == ":EndHydrologicProcesses") break;
  }
  return out;
}

std::vector<std::string> last_lines(const std::string& text, std::size_t n) {
  auto lines = lines_of(text);
  // The min keeps the start iterator inside the vector when the text has fewer than n lines; then
  // all lines are returned.
  return {lines.end() - static_cast<std::ptrdiff_t>(std::min(n, lines.size())), lines.end()};
}

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  // A missing folder counts as empty, because iterating over it would throw; the backup folder may
  // not exist until something is replaced.
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted.
  std::sort(out.begin(), out.end());
  return out;
}

class ApplyTemplate : public ::testing::Test {
 protected:
  // Must stay the first member: the paths below are built from it in order of declaration. None of
  // those folders is created here, so a template has to make what it needs.
  testing::TempDir dir_;
  fs::path model_ = dir_.path() / "workspace" / "input";
  fs::path backups_ = dir_.path() / "state" / "backups";
  fs::path changes_ = dir_.path() / "state" / "changes";

  std::string apply(std::string_view id, std::optional<std::string_view> label = std::nullopt) {
    // The returned names are checked on each call, so tests using this helper need not repeat it.
    EXPECT_EQ(apply_template_to_dir(files::env(), id, model_, label, backups_, changes_), kFiveFiles);
    return files::read_file(model_ / "model.rvi");
  }
  std::string rvp() const { return files::read_file(model_ / "model.rvp"); }
};

TEST_F(ApplyTemplate, WritesTheHbvModel) {
  std::string rvi = apply("hbv_ec", "HBV");
  auto lines = lines_of(rvi);
  // The label is the first line of model.rvi, ahead of the fixed title. When no label is given the
  // template id takes its place, as the hmets test shows.
  EXPECT_EQ(lines[0], "# HBV");
  EXPECT_EQ(lines[1], "# Raven Model Input File");
  EXPECT_EQ(process_block(rvi),
            (std::vector<std::string>{":HydrologicProcesses",
                                      "  :Precipitation   PRECIP_RAVEN      ATMOS_PRECIP    MULTIPLE",
                                      "  :SnowBalance     SNOBAL_SIMPLE_MELT SNOW            PONDED_WATER",
                                      "  :Infiltration    INF_HBV            PONDED_WATER    MULTIPLE",
                                      "  :Percolation     PERC_LINEAR        SOIL[0]         SOIL[1]",
                                      "  :Baseflow        BASE_LINEAR        SOIL[1]         SURFACE_WATER",
                                      ":EndHydrologicProcesses"}));
  EXPECT_EQ(rvi.find("Overflow"), std::string::npos);
  EXPECT_NE(rvi.find(":StartDate         2000-01-01 00:00:00\n:Duration          10\n"), std::string::npos);
  // For this model nothing stands between the global parameters and :End; the gr4j and hmets
  // templates put their own block there.
  EXPECT_EQ(last_lines(rvp(), 7),
            (std::vector<std::string>{":EndLandUseParameterList", "", "# Global Parameters",
                                      ":GlobalParameter SNOW_SWI 0.05", ":GlobalParameter RAINSNOW_TEMP 0.0", "",
                                      ":End"}));
}

TEST_F(ApplyTemplate, WritesGr4jProcessesAndTable) {
  std::string rvi = apply("gr4j", "custom");
  EXPECT_EQ(lines_of(rvi)[0], "# custom");
  auto block = process_block(rvi);
  // Stops the test before the indexing below if the block has another size. Seven lines are the
  // two markers and five processes.
  ASSERT_EQ(block.size(), 7u);
  EXPECT_EQ(block[3], "  :Infiltration    INF_GR4J           PONDED_WATER    MULTIPLE");
  EXPECT_EQ(block[4], "  :Percolation     PERC_GR4J          SOIL[0]         SOIL[1]");
  EXPECT_EQ(block[5], "  :Baseflow        BASE_GR4J          SOIL[1]         SURFACE_WATER");
  EXPECT_EQ(last_lines(rvp(), 12),
            (std::vector<std::string>{"# Global Parameters", ":GlobalParameter SNOW_SWI 0.05",
                                      ":GlobalParameter RAINSNOW_TEMP 0.0", "", "# GR4J Parameters",
                                      ":SoilParameterList", "  :Parameters,  GR4J_X3", "  :Units,       mm",
                                      "  [DEFAULT],    70.0", ":EndSoilParameterList", "", ":End"}));
}

TEST_F(ApplyTemplate, HmetsDrainsItsConvolutionStores) {
  std::string rvi = apply("hmets");
  EXPECT_EQ(lines_of(rvi)[0], "# hmets");
  // Two more processes than the other templates: each convolution store needs its own :Convolve
  // line to pass its water on to SURFACE_WATER.
  EXPECT_EQ(process_block(rvi),
            (std::vector<std::string>{":HydrologicProcesses",
                                      "  :Precipitation   PRECIP_RAVEN      ATMOS_PRECIP    MULTIPLE",
                                      "  :SnowBalance     SNOBAL_HMETS       SNOW            PONDED_WATER",
                                      "  :Infiltration    INF_HMETS          PONDED_WATER    MULTIPLE",
                                      "  :Percolation     PERC_LINEAR        SOIL[0]         SOIL[1]",
                                      "  :Baseflow        BASE_LINEAR        SOIL[1]         SURFACE_WATER",
                                      "  :Convolve        CONVOL_GAMMA       CONVOLUTION[0]  SURFACE_WATER",
                                      "  :Convolve        CONVOL_GAMMA_2     CONVOLUTION[1]  SURFACE_WATER",
                                      ":EndHydrologicProcesses"}));
  auto tail = last_lines(rvp(), 13);
  // A global parameter that is absent from the hbv_ec and gr4j endings.
  EXPECT_EQ(tail[3], ":GlobalParameter SWI_REDUCT_COEFF 0.05");
  EXPECT_EQ(tail[5], "# HMETS Parameters");
  EXPECT_EQ(tail[6], ":LandUseParameterList");
  // Names, units and defaults are matched by column, so these three rows must keep the same number
  // and order of entries.
  EXPECT_EQ(tail[7], "  :Parameters,  HMETS_RUNOFF_COEFF,  GAMMA_SHAPE,  GAMMA_SCALE,  GAMMA_SHAPE2,  GAMMA_SCALE2");
  EXPECT_EQ(tail[8], "  :Units,       none,                none,         1/d,          none,          1/d");
  EXPECT_EQ(tail[9], "  [DEFAULT],    0.4,                 3.0,          1.0,          3.0,           1.0");
  EXPECT_EQ(tail[10], ":EndLandUseParameterList");
  EXPECT_EQ(tail[0], "# Global Parameters");
  EXPECT_EQ(tail[12], ":End");
}

TEST_F(ApplyTemplate, DatesEveryFileToday) {
  apply("hbv_ec", "HBV");
  std::string today = timefmt::local_date_today();
  for (const auto& name : kFiveFiles) {
    std::string text = files::read_file(model_ / name);
    // A placeholder left behind in any of the five files fails here, with the file's name in the
    // message.
    EXPECT_EQ(text.find("{{CREATION_DATE}}"), std::string::npos) << name;
    EXPECT_NE(text.find(":CreationDate      " + today + "\n"), std::string::npos) << name;
  }
}

TEST_F(ApplyTemplate, ReplacesTheFiveFilesAfterBackingThemUp) {
  apply("gr4j", "GR4J");
  EXPECT_TRUE(listing(backups_).empty());  // nothing was there to replace

  // Gives model.rvp contents no template produces, so its backup can be told from a fresh copy.
  // basin.rvi is not one of the five files and must survive untouched.
  files::atomic_write(model_ / "model.rvp", "my edits\n");
  files::atomic_write(model_ / "basin.rvi", "mine\n");
  std::string first_rvi = files::read_file(model_ / "model.rvi");
  std::string first_rvh = files::read_file(model_ / "model.rvh");
  apply("gr4j", "GR4J");

  EXPECT_EQ(files::read_file(model_ / "model.rvi"), first_rvi);  // nothing accumulates
  EXPECT_EQ(files::read_file(model_ / "basin.rvi"), "mine\n");
  EXPECT_NE(rvp(), "my edits\n");
  auto backups = listing(backups_);
  // The first apply left no backups, so these five come from the second one alone.
  ASSERT_EQ(backups.size(), 5u);
  for (const auto& name : kFiveFiles) {
    // The dot after the name ties a backup to one file: model.rvp gives "model.rvp.", then a time
    // stamp and ".bak".
    auto it = std::find_if(backups.begin(), backups.end(), [&](const std::string& b) { return b.starts_with(name + "."); });
    ASSERT_NE(it, backups.end()) << name;
    EXPECT_TRUE(it->ends_with(".bak")) << *it;
    // Only the length of the stamp is compared; the date in the sample string has no meaning of
    // its own.
    EXPECT_EQ(it->size(), name.size() + std::string(".20260314-081530-250.bak").size()) << *it;
    if (name == "model.rvp") {
      // The backup must hold the text from before the second apply. A copy taken after writing
      // would hold the template instead.
      EXPECT_EQ(files::read_file(backups_ / *it), "my edits\n");
    }
    if (name == "model.rvh") {
      EXPECT_EQ(files::read_file(backups_ / *it), first_rvh);
    }
  }
}

TEST_F(ApplyTemplate, UnknownTemplateTouchesNothing) {
  try {
    // Ids are matched exactly, so the upper-case form of hbv_ec is unknown here.
    apply_template_to_dir(files::env(), "HBV_EC", model_, "HBV", backups_, changes_);
    FAIL() << "expected an error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::NotFound);
    EXPECT_EQ(e.text(), "Unknown template: HBV_EC");
  }
  // The refusal must leave no trace, not even an empty model folder.
  EXPECT_FALSE(fs::exists(model_));
}

TEST_F(ApplyTemplate, FolderThatCannotBeMadeIsAnIoError) {
  fs::create_directories(dir_.path() / "workspace");
  // A plain file takes the path of the model folder, so the folder cannot be created.
  files::atomic_write(dir_.path() / "workspace" / "input", "a file where the folder should be");
  try {
    apply_template_to_dir(files::env(), "hbv_ec", model_, "HBV", backups_, changes_);
    FAIL() << "expected an error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
  }
}

TEST(ReplaceDirective, ReplacesTheFirstValueAtALineStart) {
  struct Row {
    std::string text, expected;
  };
  // The directive must start the line, match in case and be the whole word. The gap after it is
  // kept, the rest of the line is replaced along with a trailing comment, and later occurrences
  // stay as they are.
  for (const Row& row : std::vector<Row>{
           {":SoilModel SOIL_ONE_LAYER\n", ":SoilModel X\n"},
           {":SoilModel    SOIL_ONE_LAYER # old\n:Other 1\n", ":SoilModel    X\n:Other 1\n"},
           {":SoilModel A\n:SoilModel B\n", ":SoilModel X\n:SoilModel B\n"},
           {"  :SoilModel A\n", "  :SoilModel A\n"},
           {":soilmodel A\n", ":soilmodel A\n"},
           {":SoilModelX A\n", ":SoilModelX A\n"},
           {"# none here\n", "# none here\n"},
       }) {
    EXPECT_EQ(replace_directive(row.text, "SoilModel", "X"), row.expected) << row.text;
  }
  // "$1" and "\\1" have a meaning in regex replacement text; they have to arrive unchanged.
  EXPECT_EQ(replace_directive(":A 1\n", "A", "$1\\1"), ":A $1\\1\n");  // the value is taken literally
  // An unbalanced "(" is a syntax error in a regular expression; the text comes back as it was and
  // nothing is thrown.
  EXPECT_EQ(replace_directive(":A 1\n", "(", "X"), ":A 1\n");         // a directive that is no pattern
}

TEST(AlignPeriod, TakesStartAndCountFromTheFirstBlockHeader) {
  const std::string rvi = ":StartDate 2000-01-01 12:00:00\n:Duration 10\n:TimeStep 1.0\n";
  // Only the date is taken over; the 12:00:00 of the model stays. The count 0365 is written as
  // 365, and the second block is ignored.
  EXPECT_EQ(align_rvi_period_to_gauge(rvi, ":MultiData\n  2001-10-01 00:00:00 1.0 0365\n  2002-01-01 00:00:00 1.0 5\n"),
            ":StartDate 2001-10-01 12:00:00\n:Duration 365\n:TimeStep 1.0\n");
  // 4294967296 is one more than 32 unsigned bits can hold. The whole header is then rejected, so
  // the start date does not change either; the next check shows that the largest value,
  // 4294967295, is accepted.
  EXPECT_EQ(align_rvi_period_to_gauge(rvi, "  2001-10-01 00:00:00 1.0 4294967296\n"), rvi);
  EXPECT_EQ(align_rvi_period_to_gauge(rvi, "  2001-10-01 00:00:00 1.0 4294967295\n"),
            ":StartDate 2001-10-01 12:00:00\n:Duration 4294967295\n:TimeStep 1.0\n");
  EXPECT_EQ(align_rvi_period_to_gauge(rvi, "no data here\n"), rvi);
  // Without a :StartDate line only the duration changes and no line is added. The header also
  // counts when it is not indented and has no newline after it.
  EXPECT_EQ(align_rvi_period_to_gauge(":Duration 3\n", "2001-10-01 00:00:00 1.0 7"), ":Duration 7\n");
}

}  // namespace
}  // namespace tolvane::templates
