// Attaching stored series files to the model and merging forcing files, on project folders.
#include "services/data_pipeline/attach.hpp"

#include "core/atomic_write.hpp"
#include "import_samples.hpp"
#include "support/project_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>

using namespace tolvane;
using namespace tolvane::data_pipeline;
using tolvane::files::read_file;
using tolvane::testing::app_failure;
using tolvane::testing::write_file;
namespace fs = std::filesystem;

namespace {

// A stored series file of daily values from `first` on; `skip` days are left out and
// `blank` days written without a value.
std::string daily_file(tabular::DateTime first, int days, std::set<int> skip = {}, std::set<int> blank = {}) {
  // The values repeat 0 to 6 by day number, so three days from 2021-03-01 hold 0, 1 and 2, and a
  // test can tell from a value which day it came from.
  std::string text = "timestamp,value\n";
  for (int d = 0; d < days; ++d) {
    // Tested before blank, so a day given in both sets has no row at all.
    if (skip.count(d)) continue;
    // The floor drops a time of day in `first`, which puts each row on midnight.
    const auto t = std::chrono::floor<std::chrono::days>(first) + std::chrono::days(d);
    const std::string date = tabular::format_datetime(tabular::DateTime{t});
    // A blank day keeps its date and comma, as in "2021-03-03,", so the reader meets a row with an
    // empty value, not a missing row.
    text += date + "," + (blank.count(d) ? std::string() : std::to_string(d % 7)) + "\n";
  }
  return text;
}

// Counts both end days, as daily_file needs: 2001-01-01 to 2001-12-31 is 364 days apart and gives
// 365.
int days_between(tabular::DateTime a, tabular::DateTime b) {
  return static_cast<int>(std::chrono::floor<std::chrono::days>(b - a).count()) + 1;
}

class Attach : public tolvane::testing::ProjectFixture {
 protected:
  fs::path workspace() const { return store_.workspace(id_); }
  fs::path data() const { return workspace() / "data"; }
  // Without a column no provenance record is written, and the service then takes the file for
  // PRECIP. The column is pasted into the JSON as it is, so it must hold no quotes or backslashes.
  void stored(const std::string& name, std::string_view text, std::string_view raven_column = {}) const {
    write_file(data() / name, text);
    if (!raven_column.empty())
      write_file(data() / (fs::path(name).stem().string() + ".provenance.json"),
                 R"({"raven_column":")" + std::string(raven_column) + R"("})");
  }
  // Without a name the service makes one from the source file and the role: precip.csv becomes
  // precip_forcing.rvt or observed_precip.rvt.
  json::object attach(std::string_view file, std::string_view role, std::optional<std::string> name = {}) const {
    return attach_to_model(store_, id_, file, role, name);
  }
  // The three files stand for PRECIP, TEMP_MAX and TEMP_MIN in that order. Both nullopt and an
  // empty string mean that a variable has no file.
  json::object merge(std::optional<std::string> p, std::optional<std::string> tx, std::optional<std::string> tn,
                     std::optional<std::string> name = {}) const {
    return merge_forcing(store_, id_, p, tx, tn, name);
  }
  std::string model_file(const std::string& name) const { return read_file(model() / name); }
  // Names only, not contents: enough for the refusal tests to see that no file was added or
  // removed.
  std::set<std::string> model_files() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(model())) out.insert(e.path().filename().string());
    return out;
  }
};

TEST_F(Attach, WritesAForcingFragmentAndSaysHowToUseIt) {
  write_model("basin.rvi", ":StartDate 2021-03-01\n");
  stored("precip.csv", daily_file(at(2021, 3, 1), 3));
  const json::object reply = attach("precip.csv", "forcing");
  // Compared as one text, so the order of the keys counts as well as their values.
  EXPECT_EQ(json::write_compact(reply),
            R"({"project_id":")" + id_ +
                R"(","source_file":"precip.csv","target_filename":"precip_forcing.rvt","role":"forcing",)"
                R"("model_dir":"input","rvt_role":"gauge","message":"Wrote precip_forcing.rvt. Reference it inside a )"
                R"(:Gauge with :RedirectToFile precip_forcing.rvt."})");
  // The header gives the start, a step of 1.0 day and the number of values; the values follow one
  // to a line, without dates. That is why forcing may have no gap: a missing line would shift the
  // days after it.
  EXPECT_EQ(model_file("precip_forcing.rvt"),
            ":MultiData\n  2021-03-01 00:00:00 1.0 3\n  :Parameters PRECIP\n  :Units mm/d\n  0\n  1\n  2\n"
            ":EndMultiData\n");
  EXPECT_EQ(model_file("basin.rvi"), ":StartDate 2021-03-01\n");  // the main files are not touched
  EXPECT_FALSE(fs::exists(model() / "basin.rvt"));

  // The provenance record's Raven column names the forcing; a user's name is made safe.
  stored("tmax.csv", daily_file(at(2021, 3, 1), 2), "TEMP_MAX");
  EXPECT_EQ(attach("tmax.csv", "forcing", "My Forcing.rvt").at("target_filename").as_string(), "My_Forcing.rvt");
  EXPECT_EQ(model_file("My_Forcing.rvt"),
            ":MultiData\n  2021-03-01 00:00:00 1.0 2\n  :Parameters TEMP_MAX\n  :Units deg_C\n  0\n  1\n"
            ":EndMultiData\n");
  // Written again over the old file, without a backup.
  EXPECT_EQ(attach("tmax.csv", "forcing", "My Forcing.rvt").at("target_filename").as_string(), "My_Forcing.rvt");
  // The folder may be absent or empty. Its existence is tested first, because is_empty throws on a
  // path that does not exist.
  EXPECT_FALSE(fs::exists(store_.backups_dir(id_)) && !fs::is_empty(store_.backups_dir(id_)));
}

TEST_F(Attach, WritesObservationsWithTheirGaps) {
  // Observations are tied to a subbasin, and the one used by default is 1, so the model has to
  // contain it.
  write_model("basin.rvh", ":SubBasins\n  :Attributes NAME\n  1, upper\n:EndSubBasins\n");
  // Four days with the second left out and the third blank.
  stored("precip.csv", daily_file(at(2021, 3, 1), 4, {1}, {2}));
  const json::object reply = attach("precip.csv", "observation");
  EXPECT_EQ(reply.at("target_filename").as_string(), "observed_precip.rvt");
  EXPECT_EQ(reply.at("rvt_role").as_string(), "observation");
  EXPECT_EQ(reply.at("message").as_string(),
            "Wrote observed_precip.rvt. Reference it from the .rvt with :RedirectToFile observed_precip.rvt.");
  // The left-out day and the blank day are both written as -1.2345, Raven's mark for a missing
  // value, which keeps the fourth day's 3 in its place. One more such record closes the block, so
  // the header says 5 for a file of four days.
  EXPECT_EQ(model_file("observed_precip.rvt"),
            ":ObservationData HYDROGRAPH 1 m3/s\n  2021-03-01 00:00:00 1.0 5\n  0\n  -1.2345\n  -1.2345\n  3\n"
            "  -1.2345\n:EndObservationData\n");

  // STAGE is the column that changes the kind of observation, to WATER_LEVEL in m.
  stored("level.csv", daily_file(at(2021, 3, 1), 1), "STAGE");
  attach("level.csv", "observation");
  EXPECT_TRUE(model_file("observed_level.rvt").starts_with(":ObservationData WATER_LEVEL 1 m\n"));
  // A temperature file attached as observation is still a flow.
  stored("tmax.csv", daily_file(at(2021, 3, 1), 1), "TEMP_MAX");
  attach("tmax.csv", "observation");
  EXPECT_TRUE(model_file("observed_tmax.rvt").starts_with(":ObservationData HYDROGRAPH 1 m3/s\n"));
}

TEST_F(Attach, ModelFolderAsTheWorkspaceSeesIt) {
  stored("precip.csv", daily_file(at(2021, 3, 1), 1));
  EXPECT_EQ(attach("precip.csv", "forcing").at("model_dir").as_string(), "input");
  // The series file survives this, as it is kept in data and not in input. With input gone the
  // workspace itself becomes the model folder, and model_dir is then an empty string, not the "."
  // that the catalogue uses.
  fs::remove_all(workspace() / "input");
  EXPECT_EQ(attach("precip.csv", "forcing").at("model_dir").as_string(), "");
  EXPECT_TRUE(fs::is_regular_file(workspace() / "precip_forcing.rvt"));
}

TEST_F(Attach, RefusalsWriteNothing) {
  write_model("basin.rvi", ":StartDate 2021-03-01\n");
  // There is no subbasin 1 here, so attaching an observation has to fail while attaching forcing
  // is not affected.
  write_model("basin.rvh", ":SubBasins\n  :Attributes NAME\n  12, upper\n  14, lower\n:EndSubBasins\n");
  stored("precip.csv", daily_file(at(2021, 3, 1), 3));
  // Two days without a row and one without a value: the message counts them together as 3 missing
  // days.
  stored("gappy.csv", daily_file(at(2021, 3, 1), 20, {3, 4}, {10}));
  stored("empty.csv", daily_file(at(2021, 3, 1), 2, {}, {0, 1}));
  // Taken after the model files are written and before the first refusal, so a difference at the
  // end can only come from a refused call.
  const auto before = model_files();
  struct Case {
    std::string label;
    std::function<void()> call;
    int status;
    std::string message;
  };
  // The first row names a file that does not exist and still expects the complaint about the role,
  // so the role is checked before the file is looked up. The row with BASIN.rvt shows that the
  // main name is compared without regard to case and is protected even before basin.rvt exists,
  // since basin.rvi gives the stem. A file of blanks only is reported as gaps here, unlike in a
  // merge.
  for (const Case& c : std::vector<Case>{
           {"role in another case", [&] { attach("missing.csv", "Forcing"); }, 400,
            "role must be 'forcing' or 'observation'"},
           {"gaps in forcing", [&] { attach("gappy.csv", "forcing"); }, 400,
            "Forcing must be continuous for Raven, but these have missing days: PRECIP (3). Re-import them with "
            "infill turned on."},
           {"unknown subbasin", [&] { attach("precip.csv", "observation"); }, 400,
            "The model has no subbasin 1. Its subbasins are 12, 14."},
           {"the main .rvt's name", [&] { attach("precip.csv", "forcing", "BASIN.rvt"); }, 409,
            "BASIN.rvt is the main RVT. Choose a different output name."},
           {"no values", [&] { attach("empty.csv", "forcing"); }, 400,
            "Forcing must be continuous for Raven, but these have missing days: PRECIP (2). Re-import them with "
            "infill turned on."},
       }) {
    // Status and full message are compared together as one pair.
    EXPECT_EQ(app_failure(c.call), std::make_pair(c.status, c.message)) << c.label;
  }
  // A plain name that is not there is a 404, but a name that leads out of the data folder is
  // refused as a bad request, although it has the same role.
  EXPECT_EQ(app_failure([&] { attach("missing.csv", "forcing"); }).first, 404);
  EXPECT_EQ(app_failure([&] { attach("../precip.csv", "forcing"); }).first, 400);
  EXPECT_EQ(model_files(), before);
}

// The common period runs from the latest first day to the earliest last day: TEMP_MAX starts last,
// on 2001-02-01, and TEMP_MIN ends first, on 2001-11-30. That is the year's 365 days less January
// and December, 303.
TEST_F(Attach, MergesOverTheCommonPeriod) {
  const auto precip = at(2001, 1, 1), tmax = at(2001, 2, 1), tmin = at(2000, 6, 1);
  // Blanks outside the common period are cut away before the gap test.
  stored("p.csv", daily_file(precip, days_between(precip, at(2001, 12, 31)), {}, {0, 5}));
  // Day 340 from 2001-02-01 is 2002-01-07, past the common end, and the blank days of p.csv are 1
  // and 6 January, before the common start. None of them may count as a gap.
  stored("tx.csv", daily_file(tmax, days_between(tmax, at(2002, 1, 31)), {340}));
  stored("tn.csv", daily_file(tmin, days_between(tmin, at(2001, 11, 30))));
  const json::object reply = merge("p.csv", "tx.csv", "tn.csv");
  EXPECT_EQ(json::write_compact(reply),
            R"({"project_id":")" + id_ +
                R"(","target_filename":"forcing_data.rvt","source_files":["p.csv","tx.csv","tn.csv"],)"
                R"("variables":["PRECIP","TEMP_MAX","TEMP_MIN"],"records":303,"start":"2001-02-01 00:00:00",)"
                R"("end":"2001-11-30 00:00:00","role":"forcing","rvt_role":"gauge","message":"Built forcing_data.rvt )"
                R"(with 3 variable(s) and 303 daily steps."})");
  const std::string block = model_file("forcing_data.rvt");
  // One block holds the three variables, with names and units in the same order, so each line of
  // values has three columns.
  EXPECT_TRUE(block.starts_with(
      ":MultiData\n  2001-02-01 00:00:00 1.0 303\n  :Parameters PRECIP TEMP_MAX TEMP_MIN\n  :Units mm/d deg_C deg_C\n"))
      << block.substr(0, 200);

  // Only the first of 365 days is blank. The period starts at the first value, so the blank is cut
  // away and 364 records remain from 2 January.
  stored("p_only.csv", daily_file(precip, 365, {}, {0}));
  // The name has no extension and a space: the service adds .rvt and replaces the space.
  const json::object only = merge("p_only.csv", std::nullopt, "", "Precip only");
  EXPECT_EQ(json::write_compact(only.at("variables")), R"(["PRECIP"])");
  EXPECT_EQ(only.at("target_filename").as_string(), "Precip_only.rvt");
  EXPECT_EQ(only.at("start").as_string(), "2001-01-02 00:00:00");  // from the first value
  EXPECT_EQ(only.at("records").as_int64(), 364);
}

TEST_F(Attach, MergeRefusalsWriteNothing) {
  write_model("basin.rvi", ":StartDate 2021-03-01\n");
  // Two days are missing here, one is blank in b.csv and none in c.csv, so the message below
  // counts 2 and 1 and does not name the third variable.
  stored("a.csv", daily_file(at(2001, 1, 1), 10, {3, 4}));
  stored("b.csv", daily_file(at(2001, 1, 1), 10, {}, {7}));
  stored("c.csv", daily_file(at(2001, 1, 1), 10));
  stored("late.csv", daily_file(at(2002, 1, 1), 10));
  // Without a single value there is no period to compare, so the merge reports that the files have
  // no values; it does not count the blanks as gaps.
  stored("blank.csv", daily_file(at(2001, 1, 1), 3, {}, {0, 1, 2}));
  const auto before = model_files();
  struct Case {
    std::string label;
    std::function<void()> call;
    int status;
    std::string message;
  };
  // The name "basin" becomes basin.rvt before it is compared with the main file, so leaving out
  // the extension does not get past the check. The files c.csv and late.csv are each complete but
  // a year apart, so their common period is empty.
  for (const Case& c : std::vector<Case>{
           {"no files", [&] { merge(std::nullopt, "", std::nullopt); }, 400, "The files have no values."},
           {"no values", [&] { merge("blank.csv", std::nullopt, std::nullopt); }, 400, "The files have no values."},
           {"apart in time", [&] { merge("c.csv", "late.csv", std::nullopt); }, 400,
            "The forcing files don't overlap in time."},
           {"gaps", [&] { merge("a.csv", "b.csv", "c.csv"); }, 400,
            "Forcing must be continuous for Raven, but these have missing days: PRECIP (2), TEMP_MAX (1). Re-import "
            "them with infill turned on."},
           {"the main .rvt's name", [&] { merge("c.csv", std::nullopt, std::nullopt, "basin"); }, 409,
            "basin.rvt is the main RVT. Choose a different output name."},
       }) {
    EXPECT_EQ(app_failure(c.call), std::make_pair(c.status, c.message)) << c.label;
  }
  // One good file does not help: a named file that is missing fails the whole merge.
  EXPECT_EQ(app_failure([&] { merge("c.csv", "missing.csv", std::nullopt); }).first, 404);
  EXPECT_EQ(model_files(), before);
}

}  // namespace
