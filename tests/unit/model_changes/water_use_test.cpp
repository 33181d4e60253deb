// Water use: reading the flows of a scenario, the subbasins of a model, the demand file and
// its hooks on a small hand-made model (and its CRLF twin) and on a copy of Salmon_HBV.
#include "services/model_changes/water_use/water_use.hpp"
#include "core/file_env.hpp"

#include "core/atomic_write.hpp"
#include "services/model_changes/model_queries.hpp"
#include "services/model_changes/model_files.hpp"
#include "support/small_raven_model.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tolvane::model_changes::water_use {
namespace {

namespace fs = std::filesystem;
using testing::app_failure;
using testing::write_file;

// Each call reads the folder from disk again, so a test that rewrites a file between two checks
// gets the model as the files stand at that moment.
model_reader::Model model_of(const fs::path& dir) { return model_reader::read_folder(dir, std::nullopt); }

// The list is pasted into the JSON text unquoted, so a caller can hand over a list of the wrong
// shape as well, such as a bare object or an entry that is a number.
std::vector<OutletFlow> flows(std::string_view list) {
  return outlet_flows(json::parse(R"({"withdrawals":)" + std::string(list) + "}"), "withdrawals");
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa". A hit may also be the start of a longer word: ":IrrigationDemand 1" would match
// ":IrrigationDemand 12" as well.
std::size_t count_of(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(OutletFlows, ReadsSubbasinNumbersAndMonthlyOrYearlyFlows) {
  // The three entries give the subbasin as a padded string, an integer and a whole number written
  // 3.0. All must come out as plain digits, because the text is later matched with the model's
  // subbasin numbers and written into the demand file.
  auto one = flows(R"([{"subbasin":" 12 ","value":0.5},{"subbasin":7,"monthly":[1,2,3,4,5,6,7,8,9,10,11,12]},)"
                   R"({"subbasin":3.0,"monthly":[1,2],"value":2}])");
  ASSERT_EQ(one.size(), 3u);
  EXPECT_EQ(one[0].subbasin, "12");
  // A single value fills all twelve months, so December, at index 11, holds the 0.5 too.
  EXPECT_EQ(one[0].monthly[11], 0.5);
  EXPECT_EQ(one[1].subbasin, "7");
  EXPECT_EQ(one[1].monthly[1], 2);
  EXPECT_EQ(one[2].subbasin, "3");
  EXPECT_EQ(one[2].monthly[0], 2);  // eleven or two months fall back to the value
  // A value that isn't a list, or a document that isn't an object, means no flows rather than an
  // error. Errors are kept for entries of a list that is there.
  EXPECT_TRUE(flows(R"({"subbasin":1})").empty());
  EXPECT_TRUE(outlet_flows(json::parse("[]"), "withdrawals").empty());

  const std::string choose = "Choose a subbasin for every withdrawal and minimum flow.";
  const std::string numbers = "Flows must be numbers (m\u00b3/s).";
  // The refused text is quoted exactly as it was given, with a line break or a comment inside it
  // left in place.
  auto not_a_number = [](std::string_view id) {
    return "Subbasin \u201c" + std::string(id) +
           "\u201d isn't a subbasin number. Raven names subbasins by whole numbers.";
  };
  struct Row {
    std::string list;
    std::string message;
  };
  // The rows go from a missing subbasin to a bad number and then to bad flows. An id with a line
  // break or a # in it must be refused, because it ends up on the :IrrigationDemand line, where
  // the rest would read as a command or a comment of its own. Three months without a value have
  // nothing to fall back on, so they fail like a missing flow, and 1e999 is beyond what a double
  // holds. A word among twelve months gets a message without the subbasin.
  for (const Row& row : std::vector<Row>{
           {R"([{"value":1}])", choose},
           {R"([{"subbasin":"  ","value":1}])", choose},
           {R"([{"subbasin":true,"value":1}])", choose},
           {R"([3])", choose},
           {R"([{"subbasin":"abc","value":1}])", not_a_number("abc")},
           {R"([{"subbasin":"1\n:EndIrrigationDemand","value":1}])", not_a_number("1\n:EndIrrigationDemand")},
           {R"([{"subbasin":"1 # two","value":1}])", not_a_number("1 # two")},
           {R"([{"subbasin":-1,"value":1}])", not_a_number("-1")},
           {R"([{"subbasin":1.5,"value":1}])", not_a_number("1.5")},
           {R"([{"subbasin":"1","monthly":[1,2,3,4,5,6,7,8,9,10,11,"x"]}])", numbers},
           {R"([{"subbasin":"1"}])", "Flows at subbasin 1 must be numbers of 0 m\u00b3/s or more."},
           {R"([{"subbasin":"1","monthly":[1,2,3]}])", "Flows at subbasin 1 must be numbers of 0 m\u00b3/s or more."},
           {R"([{"subbasin":"1","value":-0.1}])", "Flows at subbasin 1 must be numbers of 0 m\u00b3/s or more."},
           {R"([{"subbasin":"1","value":1e999}])", "Flows at subbasin 1 must be numbers of 0 m\u00b3/s or more."},
       })
    EXPECT_EQ(app_failure([&] { flows(row.list); }), std::make_pair(400, row.message)) << row.list;

  // Withdrawals are read before minimum flows.
  EXPECT_EQ(app_failure([] {
              // Both lists are faulty and the minimum flows stand first in the JSON. The "x" would
              // give the message about subbasin numbers, so getting the one about choosing a
              // subbasin shows that the order of reading doesn't follow the order of the text.
              water_use_from(json::parse(R"({"minimum_flows":[{"subbasin":"x"}],"withdrawals":[{"value":1}]})"));
            }).second,
            choose);
}

// The rows Raven reads: those of the .rvh the .rvi names and of the files it redirects to,
// not of another .rvh that lies in the folder.
TEST(Subbasins, RowsOfTheSubBasinsTablesOfTheRvhFilesTheModelReads) {
  // Three .rvh files hold rows, and the ids 1, 2 and 9 in this order show which were read and
  // when: a.rvh first, then the file it redirects to. A 7 among them would mean that b.RVH was
  // picked up merely for lying in the folder.
  testing::TempDir tmp;
  write_file(tmp.path() / "model.rvi", ":rvh_Filename a.rvh\n");
  write_file(tmp.path() / "b.RVH", ":SubBasins\n  :Attributes NAME\n  7\n:EndSubBasins\n:HRUs\n  1, 2\n:EndHRUs\n");
  // One row separates its fields by commas and spaces and ends in a comment, the other uses a
  // single space. Both forms must give the bare id, without the comma.
  write_file(tmp.path() / "a.rvh", "# model\n:SubBasins\n  1,   hbv, -1  # upper\n  2 lower\n:EndSubBasins\n"
                                   ":RedirectToFile sub/c.rvh\n");
  write_file(tmp.path() / "sub/c.rvh", ":SubBasins\n  9\n:EndSubBasins\n");
  const auto found = subbasins(model_reader::read_folder(tmp.path(), std::nullopt));
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].id, "1");
  EXPECT_EQ(found[0].name, "hbv");
  EXPECT_EQ(found[1].id, "2");
  EXPECT_EQ(found[2].id, "9");
  EXPECT_EQ(found[2].name, "");
  // A folder that doesn't exist reads as a model without subbasins, not as a failure.
  EXPECT_TRUE(subbasins(model_reader::read_folder(tmp.path() / "missing", std::nullopt)).empty());
}

TEST(WaterUseRvt, OneDailyValuePerDayFromTheStartDateToTheEndDate) {
  // Each month's flow equals the number of the month, so a value in the output tells which month
  // it was taken from.
  const OutletFlow flow{"4", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
  // The run starts at 06:00 and lasts 365 days, so it ends at 06:00 on 1 January 2002 and needs a
  // value for that day too: 366 values. The four further lines are the heading comment, the
  // command, the line with the start, step and count, and the end command.
  const auto year = model_changes::split_text(
      water_use_rvt({flow}, {}, {tabular::parse_datetime("2001-01-01 06:00:00").value(), 365}));
  ASSERT_EQ(year.lines.size(), 366u + 4);
  EXPECT_EQ(year.line_ending, "\n");
  EXPECT_EQ(year.lines[1], ":IrrigationDemand 4");
  // The series starts at midnight of the first day although the run starts at 06:00, so that each
  // value covers one calendar day and the month changes at a day's edge.
  EXPECT_EQ(year.lines[2], "2001-01-01 00:00:00 1.0 366");
  EXPECT_EQ(year.lines[3], "1");
  EXPECT_EQ(year.lines[3 + 31], "2");      // 1 February
  EXPECT_EQ(year.lines[3 + 364], "12");    // 31 December
  EXPECT_EQ(year.lines[3 + 365], "1");     // 1 January 2002
  EXPECT_EQ(year.lines.back(), ":EndIrrigationDemand");

  // A run of 0.2 days ends on the day it starts, yet two values are written. One more than the
  // duration rounded up fits both cases here: 2 for 0.2 days and 366 for 365. The heading line is
  // cut off before comparing, and with no withdrawals there is no irrigation block at all.
  const auto short_run = water_use_rvt({}, {flow}, {tabular::parse_datetime("2001-03-01").value(), 0.2});
  EXPECT_EQ(short_run.substr(short_run.find('\n') + 1),
            ":EnvironmentalMinFlow 4\n2001-03-01 00:00:00 1.0 2\n3\n3\n:EndEnvironmentalMinFlow\n");
}

// ---- the small hand-made model -------------------------------------------------------------

const std::vector<OutletFlow> kWithdrawal = {{"1", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}};
// The minimum flow sits at subbasin 2 and the withdrawal at 1, so a block written for the wrong
// list or subbasin shows up. The 0.5 also checks that fractions are kept.
const std::vector<OutletFlow> kMinimum = {{"2", {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}}};

// The six days run from 30 January to 4 February 2000. The withdrawal is therefore 1 on the two
// January days and 2 on the four February days, while the minimum flow stays at 0.5. Withdrawals
// come before minimum flows.
constexpr std::string_view kGolden =
    "# Written by Tolvane for a water-use scenario: withdrawals and minimum flows (m3/s).\n"
    ":IrrigationDemand 1\n2000-01-30 00:00:00 1.0 6\n1\n1\n2\n2\n2\n2\n:EndIrrigationDemand\n"
    ":EnvironmentalMinFlow 2\n2000-01-30 00:00:00 1.0 6\n0.5\n0.5\n0.5\n0.5\n0.5\n0.5\n:EndEnvironmentalMinFlow\n";

// The parameter chooses the line endings of the model, true for CRLF, so each TEST_P below runs on
// both twins. Googletest builds a new fixture for every run, which gives each one its own folder
// and files.
class SmallModelWaterUse : public ::testing::TestWithParam<bool> {
 protected:
  // Must stay declared before dir_, which is initialised from it; members are initialised in the
  // order of their declaration.
  testing::TempDir tmp_;
  fs::path dir_ = tmp_.path();
  bool crlf_ = GetParam();
  void SetUp() override { testing::write_small_model(dir_, crlf_); }
  // Expected text is written with LF in the tests and turned into the endings of the twin under
  // test, so one expectation serves both.
  std::string as_written(std::string_view lf) const { return crlf_ ? testing::crlf(lf) : std::string(lf); }
  // Gives the text of a model file in the twin's endings, to compare with what is on disk after a
  // change. A name that isn't in the small model gives an empty string, not an error.
  std::string original(std::string_view name) const {
    for (const auto& f : testing::small_model_files())
      if (f.name == name) return as_written(f.text);
    return "";
  }
};

TEST_P(SmallModelWaterUse, WritesTheDemandFileAndBothHooksInTheFilesOwnEndings) {
  EXPECT_EQ(apply_water_use(files::env(), dir_, std::nullopt, kWithdrawal, kMinimum), "1 withdrawal and 1 minimum flow added");
  EXPECT_EQ(files::read_file(dir_ / "scenario_water_use.rvt"), kGolden);  // always LF
  // The hooks are appended and the text before them must be kept byte for byte. The .rvt gets the
  // redirect through which Raven reaches the demand file, and the .rvi gets the command that asks
  // for the demand output.
  EXPECT_EQ(files::read_file(dir_ / "model.rvt"),
            original("model.rvt") + as_written("# Water-use scenario\n:RedirectToFile scenario_water_use.rvt\n"));
  EXPECT_EQ(files::read_file(dir_ / "model.rvi"), original("model.rvi") + as_written(":WriteDemandFile\n"));
  for (const char* unchanged : {"model.rvh", "forcing/home.rvt", "observed.rvt"})
    EXPECT_EQ(files::read_file(dir_ / unchanged), original(unchanged)) << unchanged;
}

TEST_P(SmallModelWaterUse, ASecondWaterUseGoesIntoTheNextFreeFileAndKeepsTheFirst) {
  apply_water_use(files::env(), dir_, std::nullopt, kWithdrawal, {});
  // This minimum flow is at subbasin 1, so the next call can still add one at subbasin 2. Two at
  // the same subbasin would be refused.
  EXPECT_EQ(apply_water_use(files::env(), dir_, std::nullopt, kWithdrawal, kWithdrawal), "1 withdrawal and 1 minimum flow added");
  apply_water_use(files::env(), dir_, std::nullopt, {}, kMinimum);
  const std::string rvt = files::read_file(dir_ / "model.rvt");
  for (const char* name : {"scenario_water_use.rvt", "scenario_water_use_2.rvt", "scenario_water_use_3.rvt"}) {
    // The line ending is part of the searched text, so a hook written with the wrong ending counts
    // as missing.
    EXPECT_EQ(count_of(rvt, std::string(":RedirectToFile ") + name + (crlf_ ? "\r\n" : "\n")), 1u) << name;
    EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  }
  EXPECT_EQ(count_of(files::read_file(dir_ / "scenario_water_use.rvt"), ":IrrigationDemand 1"), 1u);
  EXPECT_EQ(count_of(files::read_file(dir_ / "scenario_water_use_2.rvt"), ":EnvironmentalMinFlow 1"), 1u);
  // Three changes were applied, but the switch stands once: a later change finds it in the .rvi
  // and doesn't add another.
  EXPECT_EQ(count_of(files::read_file(dir_ / "model.rvi"), ":WriteDemandFile"), 1u);
}

TEST_P(SmallModelWaterUse, RefusesWhatTheModelCantTakeBeforeWritingAnything) {
  struct Row {
    std::vector<OutletFlow> withdrawals, minimum_flows;
    std::string message;
  };
  // Subbasin 01 is refused although the model has a 1, so ids are compared as text and not by
  // their numeric value. The last row repeats a minimum flow within one request, where the model
  // itself has none yet.
  for (const Row& row : std::vector<Row>{
           {{{"3", {}}}, {}, "The model has no subbasin 3. Its subbasins are 1, 2."},
           {{}, {{"01", {}}}, "The model has no subbasin 01. Its subbasins are 1, 2."},
           {{}, {kMinimum[0], kMinimum[0]}, "Subbasin 2 has two minimum flows; keep one."},
       })
    EXPECT_EQ(app_failure([&] { apply_water_use(files::env(), dir_, std::nullopt, row.withdrawals, row.minimum_flows); }),
              std::make_pair(400, row.message));
  // Asking for nothing isn't an error and gives an empty summary. Two withdrawals at one subbasin
  // are accepted, unlike two minimum flows.
  EXPECT_EQ(apply_water_use(files::env(), dir_, std::nullopt, {}, {}), "");
  EXPECT_EQ(apply_water_use(files::env(), dir_, std::nullopt, {kWithdrawal[0], kWithdrawal[0]}, {}), "2 withdrawals added");

  // A duration alone gives no date for the first value, so the .rvi without a start date has no
  // period to write the flows over.
  write_file(dir_ / "model.rvi", ":Duration 5\n");
  EXPECT_EQ(app_failure([&] { apply_water_use(files::env(), dir_, std::nullopt, kWithdrawal, {}); }),
            std::make_pair(400, std::string("The .rvi has no simulation period to write the water use over.")));
  // The .rvi is put back first; otherwise the missing period could hide the next refusal. That one
  // depends on the name: other.rvt lies in the folder but doesn't share its name with model.rvi.
  write_file(dir_ / "model.rvi", original("model.rvi"));
  fs::rename(dir_ / "model.rvt", dir_ / "other.rvt");
  EXPECT_EQ(app_failure([&] { apply_water_use(files::env(), dir_, std::nullopt, kWithdrawal, {}); }),
            std::make_pair(400, std::string("The model has no .rvt named like its .rvi to add the water use to.")));
}

// Raven refuses a model with two minimum flows at one subbasin, wherever the first stands
// that Raven reads: in the main .rvt, or in a file redirected from a file it redirects to.
TEST_P(SmallModelWaterUse, AMinimumFlowWhereTheModelHasOneIsRefusedBeforeWritingAnything) {
  // The first minimum flow is added the ordinary way, so the texts taken next already hold the
  // redirect to the generated file. Each row below starts from them.
  apply_water_use(files::env(), dir_, std::nullopt, {}, kMinimum);
  const std::string rvt = files::read_file(dir_ / "model.rvt");
  const std::string observed = files::read_file(dir_ / "observed.rvt");
  struct Row {
    std::string where;
    std::string rvt, observed;
    std::string subbasin, message;
  };
  const std::string already = " already has a minimum flow in the model; keep one.";
  // The rows place the existing minimum flow in the generated file, in the main .rvt and in a file
  // reached through observed.rvt. The comment line after that last redirect matters: a redirected
  // file that ends on a redirect of its own would end Raven's reading of the main .rvt, which is a
  // refusal of another kind.
  for (const Row& row : std::vector<Row>{
           {"the generated file", rvt, observed, "2", "Subbasin 2" + already},
           {"the main .rvt", rvt + as_written(":EnvironmentalMinFlow 1 # own\n"), observed, "1", "Subbasin 1" + already},
           {"two redirects down", rvt, observed + as_written(":RedirectToFile flows/minimum.rvt\n# more to come\n"), "1",
            "Subbasin 1" + already},
           // Raven ignores the line, then stops at its data (checked with Raven 4.12).
           {"in another letter case", rvt + as_written(":environmentalminflow 1 # own\n"), observed, "1",
            "Raven does not know :environmentalminflow on line 11 of model.rvt: it reads commands only in their own "
            "letter case, so it ignores the line. Write :EnvironmentalMinFlow."},
       }) {
    // Both files are written anew for each row, so a line added by one row doesn't linger in the
    // next. The file with the minimum flow exists in all rows, but only the third one redirects to
    // it.
    write_file(dir_ / "model.rvt", row.rvt);
    write_file(dir_ / "observed.rvt", row.observed);
    write_file(dir_ / "flows" / "minimum.rvt", as_written(":EnvironmentalMinFlow 1\n:EndEnvironmentalMinFlow\n"));
    // The whole folder is recorded by path and content, so comparing the two maps catches a
    // changed file, a new one and a deleted one alike.
    std::map<std::string, std::string> before;
    for (const auto& e : fs::recursive_directory_iterator(dir_))
      if (e.is_regular_file()) before[e.path().string()] = files::read_file(e.path());
    const std::vector<OutletFlow> again = {{row.subbasin, kMinimum[0].monthly}};
    EXPECT_EQ(app_failure([&] { apply_water_use(files::env(), dir_, std::nullopt, {}, again); }),
              std::make_pair(400, row.message))
        << row.where;
    std::map<std::string, std::string> after;
    for (const auto& e : fs::recursive_directory_iterator(dir_))
      if (e.is_regular_file()) after[e.path().string()] = files::read_file(e.path());
    EXPECT_EQ(after, before) << row.where;
  }
  // Restores the .rvt without the misspelt command of the last row. The minimum flow at subbasin 2
  // is still there and must not stand in the way of a withdrawal.
  write_file(dir_ / "model.rvt", rvt);
  EXPECT_EQ(apply_water_use(files::env(), dir_, std::nullopt, kWithdrawal, {}), "1 withdrawal added");
}

INSTANTIATE_TEST_SUITE_P(LineEndings, SmallModelWaterUse, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Crlf" : "Lf"; });

TEST(WaterUseHooks, EachHookTakesItsOwnFilesLineEnding) {
  testing::TempDir tmp;
  // The .rvi uses LF while the .rvt uses CRLF and lacks a final line break. The hook must first
  // close that last line, or the comment would run on from :EndGauge.
  write_file(tmp.path() / "model.rvi", ":StartDate 2000-01-01 00:00:00\n:Duration 2\n");
  write_file(tmp.path() / "model.rvt", ":Gauge G\r\n:EndGauge");
  // The folder has no .rvh, so there is no list of subbasins to check the 1 against, and the
  // withdrawal is accepted all the same.
  apply_water_use(files::env(), tmp.path(), std::nullopt, kWithdrawal, {});
  EXPECT_EQ(files::read_file(tmp.path() / "model.rvt"),
            ":Gauge G\r\n:EndGauge\r\n# Water-use scenario\r\n:RedirectToFile scenario_water_use.rvt\r\n");
  EXPECT_EQ(files::read_file(tmp.path() / "model.rvi"),
            ":StartDate 2000-01-01 00:00:00\n:Duration 2\n:WriteDemandFile\n");

  // An .rvi that already asks for the demand file, with a comment or in a file it redirects
  // to, stays. (One in another letter case is a line Raven ignores: refused, see below.)
  write_file(tmp.path() / "demand.rvi", ":WriteDemandFile # demands\n");
  write_file(tmp.path() / "model.rvi", ":StartDate 2000-01-01 00:00:00\r\n:RedirectToFile demand.rvi\r\n:Duration 2");
  // A commented-out redirect names no file; the first file's name is still taken on disk.
  write_file(tmp.path() / "model.rvt", "# :RedirectToFile scenario_water_use_2.rvt\n");
  // The demand file of the first call is still on disk though the rewritten .rvt no longer names
  // it, so its name is passed over. The name with _2 stands just in a comment and is free.
  apply_water_use(files::env(), tmp.path(), std::nullopt, kWithdrawal, {});
  EXPECT_EQ(files::read_file(tmp.path() / "model.rvi"),
            ":StartDate 2000-01-01 00:00:00\r\n:RedirectToFile demand.rvi\r\n:Duration 2");
  EXPECT_TRUE(files::read_file(tmp.path() / "model.rvt").ends_with(":RedirectToFile scenario_water_use_2.rvt\n"));
}

// The demand file takes a name no file has: one the model reads (through two redirects
// too), or one a file in the folder has though Raven does not read it, is passed over, so
// that no file is written over. A name in another letter case is another file on Linux.
TEST(WaterUseFileName, ANameTheModelReadsOrAFileHasIsPassedOver) {
  struct Row {
    std::string name;
    std::string rvt;
    std::map<std::string, std::string> files;  // besides model.rvi and model.rvt
    std::string chosen;
  };
  const std::string kept = "# the user's own notes\n";
  // Each row gives the main .rvt, the further files and the name that must be chosen. In the
  // second row the comment after the inner redirect keeps Raven reading the main .rvt to its end,
  // so the row is about the name and nothing else.
  for (const Row& row : std::vector<Row>{
           {"read by the main .rvt", ":RedirectToFile scenario_water_use.rvt\n",
            {{"scenario_water_use.rvt", kept}}, "scenario_water_use_2.rvt"},
           {"read two redirects down", ":RedirectToFile flows/outer.rvt\n",
            {{"flows/outer.rvt", ":RedirectToFile scenario_water_use.rvt\n# more\n"}, {"scenario_water_use.rvt", kept}},
            "scenario_water_use_2.rvt"},
           {"a file Raven does not read", ":Gauge G\n:EndGauge\n", {{"scenario_water_use.rvt", kept}}, "scenario_water_use_2.rvt"},
           {"the first two taken", ":Gauge G\n:EndGauge\n", {{"scenario_water_use.rvt", kept}, {"scenario_water_use_2.rvt", kept}},
            "scenario_water_use_3.rvt"},
           {"another letter case", ":Gauge G\n:EndGauge\n", {{"Scenario_Water_Use.RVT", kept}}, "scenario_water_use.rvt"},
           {"a commented-out redirect", "# :RedirectToFile scenario_water_use.rvt\n", {}, "scenario_water_use.rvt"},
       }) {
    testing::TempDir tmp;
    write_file(tmp.path() / "model.rvi", ":StartDate 2000-01-01 00:00:00\n:Duration 2\n");
    write_file(tmp.path() / "model.rvt", row.rvt);
    for (const auto& [name, text] : row.files) write_file(tmp.path() / name, text);
    EXPECT_EQ(apply_water_use(files::env(), tmp.path(), std::nullopt, kWithdrawal, {}), "1 withdrawal added") << row.name;
    EXPECT_EQ(files::read_file(tmp.path() / "model.rvt"),
              row.rvt + "# Water-use scenario\n:RedirectToFile " + row.chosen + "\n")
        << row.name;
    // Files that were there before must keep their text, which would fail if the demand had been
    // written into one of them.
    for (const auto& [name, text] : row.files) EXPECT_EQ(files::read_file(tmp.path() / name), text) << row.name;
    EXPECT_EQ(count_of(files::read_file(tmp.path() / row.chosen), ":IrrigationDemand 1"), 1u) << row.name;
  }
}

// Raven must read the water use as it is written: a file the change reads or writes that
// holds a line Raven cannot read as written, a main .rvt other models share, or one whose
// end Raven skips, is refused, naming the line or the file, before anything is written.
TEST(WaterUseRefusals, AModelRavenWouldNotReadAsWrittenIsRefusedWithNothingWritten) {
  struct Row {
    std::string name;
    std::map<std::string, std::string> files;  // over the plain model's
    std::string message;
  };
  const std::string ignores = ": it reads commands only in their own letter case, so it ignores the line. Write ";
  for (const Row& row : std::vector<Row>{
           {"a redirect in another letter case", {{"model.rvt", ":Gauge G\n:redirecttofile Scenario_Water_Use.RVT\n"}},
            "Raven does not know :redirecttofile on line 2 of model.rvt" + ignores + ":RedirectToFile."},
           {"the demand switch in another letter case",
            {{"model.rvi", ":StartDate 2000-01-01 00:00:00\n:writedemandfile\n:Duration 2\n"}},
            "Raven does not know :writedemandfile on line 2 of model.rvi" + ignores + ":WriteDemandFile."},
           {"a subbasin table in another letter case", {{"model.rvh", ":subbasins\n  1 upper -1 NONE _AUTO 1\n"}},
            "Raven does not know :subbasins on line 1 of model.rvh" + ignores + ":SubBasins."},
           {"a redirected minimum flow in another letter case",
            {{"model.rvt", ":RedirectToFile flows.rvt\n# flows\n"}, {"flows.rvt", ":environmentalminflow 1\n"}},
            "Raven does not know :environmentalminflow on line 1 of flows.rvt" + ignores + ":EnvironmentalMinFlow."},
           {"the main .rvt's end skipped",
            {{"model.rvt", ":RedirectToFile outer.rvt\n"}, {"outer.rvt", ":RedirectToFile inner.rvt"}, {"inner.rvt", "\n"}},
            "Raven would not read a water use added to model.rvt: outer.rvt, which line 1 redirects to, ends on a "
            ":RedirectToFile of its own, and that ends Raven's reading of model.rvt. Add a line after the last "
            ":RedirectToFile of outer.rvt, then apply the scenario again."},
           {"lines of the main .rvt skipped",
            {{"model.rvt", ":RedirectToFile outer.rvt\n:Gauge G\n:EndGauge\n"}, {"outer.rvt", ":RedirectToFile inner.rvt"},
             {"inner.rvt", "\n"}},
            "Raven skips line 2 and every line after it in model.rvt: outer.rvt, which line 1 redirects to, ends on a "
            ":RedirectToFile of its own, and that ends Raven's reading of model.rvt. Add a line after the last "
            ":RedirectToFile of outer.rvt, or move the lines before line 1."},
       }) {
    testing::TempDir tmp;
    std::map<std::string, std::string> files{
        {"model.rvi", ":StartDate 2000-01-01 00:00:00\n:Duration 2\n"},
        {"model.rvt", ":Gauge G\n:EndGauge\n"},
        {"model.rvh", ":SubBasins\n  1 upper -1 NONE _AUTO 1\n:EndSubBasins\n"}};
    // A row's file replaces the plain model's file of that name as a whole, or is added beside it.
    for (const auto& [name, text] : row.files) files[name] = text;
    for (const auto& [name, text] : files) write_file(tmp.path() / name, text);
    EXPECT_EQ(app_failure([&] { apply_water_use(files::env(), tmp.path(), std::nullopt, kWithdrawal, {}); }),
              std::make_pair(400, row.message))
        << row.name;
    // The refusal has to come before the first write: every file keeps its text, and no demand
    // file is left behind.
    for (const auto& [name, text] : files) EXPECT_EQ(files::read_file(tmp.path() / name), text) << row.name;
    EXPECT_FALSE(fs::exists(tmp.path() / "scenario_water_use.rvt")) << row.name;
  }
}

// A main .rvt outside the model folder is other models' file too: never written.
TEST(WaterUseRefusals, AMainRvtOutsideTheFolderIsRefused) {
  testing::TempDir tmp;
  const fs::path model = tmp.path() / "model", shared = tmp.path() / "shared" / "basin.rvt";
  write_file(shared, ":Gauge G\n:EndGauge\n");
  write_file(model / "model.rvi", ":StartDate 2000-01-01 00:00:00\n:Duration 2\n:rvt_Filename ../shared/basin.rvt\n");
  // The message gives the full path with the ".." resolved, and also the command and file that led
  // there, so the user can find what to change.
  EXPECT_EQ(app_failure([&] { apply_water_use(files::env(), model, std::nullopt, kWithdrawal, {}); }),
            std::make_pair(400, shared.string() + " (named by :rvt_Filename in model.rvi) lies outside the model "
                                                  "folder, where other models may read it, so it is not changed here. "
                                                  "Copy it into the model folder and name the copy, then try again."));
  EXPECT_EQ(files::read_file(shared), ":Gauge G\n:EndGauge\n");
  EXPECT_FALSE(fs::exists(model / "scenario_water_use.rvt"));
  // The .rvi lies inside the folder and could have been written, so this checks that no demand
  // switch was added before the refusal.
  EXPECT_EQ(files::read_file(model / "model.rvi"),
            ":StartDate 2000-01-01 00:00:00\n:Duration 2\n:rvt_Filename ../shared/basin.rvt\n");
}

// Raven writes demand only for gauged subbasins: a withdrawal's ungauged subbasin is marked
// gauged in the copy where that keeps the first gauge first, and explained otherwise.
TEST(WaterUseReporting, AnUngaugedSubbasinIsTurnedOnOrExplained) {
  testing::TempDir tmp;
  // The rows cover four cases: 30 is ungauged before the first gauge, 36 is the first gauge, 39 is
  // ungauged after it, and 43 has no GAUGED field. Row 39 also uses commas, writes its flag as 0.0
  // and ends in a comment, to check that a rewrite leaves all that alone.
  const std::string rvh =
      ":SubBasins\n  :Attributes NAME DOWNSTREAM_ID PROFILE REACH_LENGTH GAUGED\n"
      "  30 Sub30 36 trap _AUTO 0\n  36 Sub36 39 trap _AUTO 1   # gauge\n  39, Sub39, 43, trap, _AUTO, 0.0 # mid\n"
      "  43 Sub43 -1 trap _AUTO\n:EndSubBasins\n";
  write_file(tmp.path() / "model.rvh", rvh);
  write_file(tmp.path() / "model.rvi", ":StartDate 2000-01-01 00:00:00\n:Duration 2\n");
  write_file(tmp.path() / "model.rvt", ":Gauge G\n:EndGauge\n");
  const auto at = [](std::string id) { return flows(R"([{"subbasin":")" + id + R"(","value":1}])"); };

  EXPECT_EQ(unsummarised_withdrawals(model_of(tmp.path()), at("36")), std::vector<std::string>{});
  // Subbasin 39 is ungauged too, but nothing is reported because applying the withdrawal will turn
  // its flag on. At 30 the same step would put a new flow ahead of the first gauge, so a reason is
  // given instead.
  EXPECT_EQ(unsummarised_withdrawals(model_of(tmp.path()), at("39")), std::vector<std::string>{});
  EXPECT_EQ(unsummarised_withdrawals(model_of(tmp.path()), at("30")),
            std::vector<std::string>{"The delivery of the withdrawal at subbasin 30 can't be summarised: Raven writes "
                                     "the water demand only of gauged subbasins, and subbasin 30 is ungauged; "
                                     "reporting it would put its flow before the model's first gauge in the run's "
                                     "hydrographs, which the runs are compared by."});
  // The answers come in the order of the ids asked for, with an empty optional where there is
  // nothing to explain.
  EXPECT_EQ(unsummarised_reasons(model_of(tmp.path()), {"43", "39"}),
            (std::vector<std::optional<std::string>>{
                "A withdrawal here can't have its delivery summarised: Raven writes the water demand only of gauged "
                "subbasins, and subbasin 43 is ungauged (its :SubBasins row has no GAUGED field).",
                std::nullopt}));

  EXPECT_EQ(apply_water_use(files::env(), tmp.path(), std::nullopt, at("39"), {}),
            "1 withdrawal added (subbasin 39 set to report its flow, so that the delivery is summarised)");
  std::string expected = rvh;
  // Just the flag changes, from 0.0 to 1; the commas and the comment of the row stay. The text
  // with the comma first occurs in row 39, since row 30 is written without commas.
  expected.replace(expected.find("_AUTO, 0.0"), 10, "_AUTO, 1");
  EXPECT_EQ(files::read_file(tmp.path() / "model.rvh"), expected);
  // Another withdrawal there now finds it gauged; one at 30 changes nothing.
  EXPECT_EQ(apply_water_use(files::env(), tmp.path(), std::nullopt, at("39"), {}), "1 withdrawal added");
  EXPECT_EQ(apply_water_use(files::env(), tmp.path(), std::nullopt, at("30"), {}), "1 withdrawal added");
  EXPECT_EQ(files::read_file(tmp.path() / "model.rvh"), expected);

  // Where the model names its gauges by group, its members are the gauges, whatever the
  // table's flags say; a group filled otherwise can't be told here.
  write_file(tmp.path() / "model.rvh",
             rvh + ":SubBasinGroup Gauges\n  30, 43\n:EndSubBasinGroup\n:GaugedSubBasinGroup Gauges\n");
  // The group reverses the flags of the table: 30 and 43 count as gauged without a flag of 1, and
  // 36 is ungauged in spite of having one.
  EXPECT_EQ(unsummarised_reasons(model_of(tmp.path()), {"30", "36", "43"}),
            (std::vector<std::optional<std::string>>{
                std::nullopt,
                "A withdrawal here can't have its delivery summarised: Raven writes the water demand only of gauged "
                "subbasins, and subbasin 36 is ungauged in the model's :GaugedSubBasinGroup Gauges.",
                std::nullopt}));
  // The withdrawal is still added, but the summary mentions no subbasin set to report: a flag in
  // the table wouldn't make 36 a member of the group.
  EXPECT_EQ(apply_water_use(files::env(), tmp.path(), std::nullopt, at("36"), {}), "1 withdrawal added");
  write_file(tmp.path() / "model.rvh", rvh + ":PopulateSubBasinGroup Gauges With SUBBASINS NOTWITHIN Other\n"
                                             ":GaugedSubBasinGroup Gauges\n");
  // The members of this group follow from a rule and not from a list, so no reason is given for
  // either subbasin rather than one that may not hold.
  EXPECT_EQ(unsummarised_reasons(model_of(tmp.path()), {"30", "43"}),
            (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
}

// Raven numbers the rows in the order it reads them: a table redirected to from the top of
// the .rvh comes first, so its ungauged subbasin lies before the first gauge.
TEST(WaterUseReporting, RowsAreTakenInTheOrderRavenReadsThem) {
  testing::TempDir tmp;
  write_file(tmp.path() / "upper.rvh", ":SubBasins\n  30 Sub30 36 trap _AUTO 0\n:EndSubBasins\n");
  // One CRLF line in an LF file: the rewritten row and every other line keep their endings.
  const std::string rvh = ":RedirectToFile upper.rvh\n:SubBasins\r\n  36 Sub36 39 trap _AUTO 1\n"
                          "  39 Sub39 -1 trap _AUTO 0\n:EndSubBasins\n";
  write_file(tmp.path() / "model.rvh", rvh);
  write_file(tmp.path() / "model.rvi", ":StartDate 2000-01-01 00:00:00\n:Duration 2\n");
  write_file(tmp.path() / "model.rvt", ":Gauge G\n:EndGauge\n");
  // Subbasin 30 stands in the redirected file, read before the rows of model.rvh, so it precedes
  // gauge 36. Neither table has an :Attributes line, yet the sixth field of a row is still taken
  // as the gauged flag.
  EXPECT_EQ(unsummarised_reasons(model_of(tmp.path()), {"30", "39"}),
            (std::vector<std::optional<std::string>>{
                "A withdrawal here can't have its delivery summarised: Raven writes the water demand only of gauged "
                "subbasins, and subbasin 30 is ungauged; reporting it would put its flow before the model's first "
                "gauge in the run's hydrographs, which the runs are compared by.",
                std::nullopt}));
  EXPECT_EQ(apply_water_use(files::env(), tmp.path(), std::nullopt, flows(R"([{"subbasin":"30","value":1}])"), {}),
            "1 withdrawal added");
  EXPECT_EQ(files::read_file(tmp.path() / "upper.rvh"), ":SubBasins\n  30 Sub30 36 trap _AUTO 0\n:EndSubBasins\n");
  EXPECT_EQ(apply_water_use(files::env(), tmp.path(), std::nullopt, flows(R"([{"subbasin":"39","value":1}])"), {}),
            "1 withdrawal added (subbasin 39 set to report its flow, so that the delivery is summarised)");
  std::string expected = rvh;
  // Row 36 holds "_AUTO 1", so the first "_AUTO 0" in this file is that of row 39. The expected
  // text keeps the single CRLF on the :SubBasins line.
  expected.replace(expected.find("_AUTO 0"), 7, "_AUTO 1");
  EXPECT_EQ(files::read_file(tmp.path() / "model.rvh"), expected);
}

// An .rvh outside the model folder is other models' file too: a subbasin there is never
// marked gauged, and the reason is given instead.
TEST(WaterUseReporting, AnUngaugedSubbasinOfAnRvhOutsideTheFolderIsExplainedNotWritten) {
  testing::TempDir tmp;
  const fs::path model = tmp.path() / "model", shared = tmp.path() / "shared" / "basin.rvh";
  const std::string rvh = ":SubBasins\n  :Attributes NAME DOWNSTREAM_ID PROFILE REACH_LENGTH GAUGED\n"
                          "  36 Sub36 39 trap _AUTO 1\n  39 Sub39 -1 trap _AUTO 0\n:EndSubBasins\n";
  write_file(shared, rvh);
  write_file(model / "model.rvh", ":RedirectToFile ../shared/basin.rvh\n");
  write_file(model / "model.rvi", ":StartDate 2000-01-01 00:00:00\n:Duration 2\n");
  write_file(model / "model.rvt", ":Gauge G\n:EndGauge\n");
  const auto at39 = flows(R"([{"subbasin":"39","value":1}])");

  // Subbasin 39 follows the first gauge, so its position wouldn't prevent turning it on. The place
  // of the file alone decides here, and the message names its path.
  EXPECT_EQ(unsummarised_withdrawals(model_of(model), at39),
            std::vector<std::string>{"The delivery of the withdrawal at subbasin 39 can't be summarised: Raven writes "
                                     "the water demand only of gauged subbasins, and subbasin 39 is ungauged in " +
                                     shared.string() + ", which lies outside the model folder and is left as it is."});
  // Not being able to report the delivery doesn't block the change: the withdrawal is added, and
  // both .rvh files keep their text.
  EXPECT_EQ(apply_water_use(files::env(), model, std::nullopt, at39, {}), "1 withdrawal added");
  EXPECT_EQ(files::read_file(shared), rvh);
  EXPECT_EQ(files::read_file(model / "model.rvh"), ":RedirectToFile ../shared/basin.rvh\n");
}

// ---- Salmon_HBV ----------------------------------------------------------------------------

TEST(FixtureWaterUse, SalmonHbvTakesAWithdrawalAtSubbasinOneTwiceWithoutReadingAFileTwice) {
  TOLVANE_REQUIRE_FIXTURES();
  testing::TempDir tmp;
  const fs::path model = tmp.path() / "Salmon_HBV";
  // Works on a copy, since the change writes into the model folder. The copy can take over
  // read-only permissions from the fixture, so write access is added to each entry before the
  // change.
  fs::copy(*testing::fixtures_dir() / "raven-models" / "Salmon_HBV", model, fs::copy_options::recursive);
  for (const auto& e : fs::recursive_directory_iterator(model))
    fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
  const std::string rvt_before = files::read_file(model / "raven-hbv-salmon.rvt");
  const std::string rvi_before = files::read_file(model / "raven-hbv-salmon.rvi");

  // The flows come from scenario JSON here and not from hand-made structs, so this runs the whole
  // way from the request to the files. The absent minimum_flows list reads as empty.
  const auto use = water_use_from(json::parse(R"({"withdrawals":[{"subbasin":"1","value":1.0}]})"));
  EXPECT_EQ(apply_water_use(files::env(), model, std::nullopt, use.withdrawals, use.minimum_flows), "1 withdrawal added");
  const auto generated = model_changes::read_lines(model / "scenario_water_use.rvt");
  ASSERT_EQ(generated.lines.size(), 20'820u + 4);
  EXPECT_EQ(generated.lines[2], "1954-01-01 00:00:00 1.0 20820");
  // Compares whole lines, so the command line that ends in 1 isn't counted. The flow is the same
  // in all months, which makes every one of the 20820 daily values a plain 1.
  EXPECT_EQ(std::count(generated.lines.begin(), generated.lines.end(), "1"), 20'820);
  // The .rvt had no final line break; both files are CRLF.
  EXPECT_EQ(files::read_file(model / "raven-hbv-salmon.rvt"),
            rvt_before + "\r\n# Water-use scenario\r\n:RedirectToFile scenario_water_use.rvt\r\n");
  EXPECT_EQ(files::read_file(model / "raven-hbv-salmon.rvi"), rvi_before + ":WriteDemandFile\r\n");

  apply_water_use(files::env(), model, std::nullopt, use.withdrawals, {});
  const std::string rvt = files::read_file(model / "raven-hbv-salmon.rvt");
  // One redirect for each of the two files means that Raven reads each demand file once. A
  // repeated redirect to the first would apply its withdrawal twice.
  EXPECT_EQ(count_of(rvt, ":RedirectToFile scenario_water_use.rvt\r\n"), 1u);
  EXPECT_EQ(count_of(rvt, ":RedirectToFile scenario_water_use_2.rvt\r\n"), 1u);
  EXPECT_EQ(count_of(files::read_file(model / "raven-hbv-salmon.rvi"), ":WriteDemandFile"), 1u);
}

}  // namespace
}  // namespace tolvane::model_changes::water_use
