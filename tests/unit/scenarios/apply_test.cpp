// Applying a scenario to a model folder: the steps in order with each note's text, the
// refusals and the replacement files.
#include "services/scenarios/apply.hpp"
#include "core/file_env.hpp"
#include "services/model_changes/replace_files/replace_files.hpp"

#include "core/atomic_write.hpp"
#include "services/rvp_params/rvp_document.hpp"
#include "support/small_raven_model.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>

namespace tolvane::scenarios {
namespace {

namespace fs = std::filesystem;
using model_changes::replace_files::apply_replacements;
using model_changes::replace_files::Replacement;
using model_changes::replace_files::replacements;
using testing::app_failure;
using testing::write_file;

// RAINSNOW_TEMP 0.5 and SNOW_SWI 0.05 are the starting values that the parameter checks below
// calculate from. The class tables matter too: a land-use change needs URBAN to exist, and NO_VEG
// is what the vegetation of a reassigned HRU switches to.
constexpr std::string_view kRvp =
    ":GlobalParameter RAINSNOW_TEMP 0.5\n"
    ":GlobalParameter SNOW_SWI 0.05\n"
    ":LandUseClasses\n"
    "  FOREST, 0, 1\n"
    "  URBAN, 1, 0\n"
    ":EndLandUseClasses\n"
    ":VegetationClasses\n"
    "  TREES, 20\n"
    "  NO_VEG, 0\n"
    ":EndVegetationClasses\n";

// Appended to the small model's own .rvh. Both HRUs are FOREST with TREES, so a change from FOREST
// to URBAN counts 2 HRUs, and the expected rows below differ from these only in their last two
// columns.
constexpr std::string_view kHrus =
    ":HRUs\n"
    "  :Attributes AREA ELEVATION LATITUDE LONGITUDE BASIN_ID LAND_USE_CLASS VEG_CLASS\n"
    "  :Units km2 m deg deg none none none\n"
    "  1 10.0 300 45 -80 1 FOREST TREES\n"
    "  2 20.0 300 45 -80 2 FOREST TREES\n"
    ":EndHRUs\n";

// Ten days of forcing from 2000-01-30: longer than the model's own five.
constexpr std::string_view kLongerForcing =
    ":MultiData\n"
    "  2000-01-30 00:00:00 1.0 10\n"
    "  :Parameters TEMP_AVE PRECIP\n"
    "  :Units C mm/d\n"
    "  1 0\n  2 1\n  3 0\n  4 2\n  5 0\n  6 0\n  7 3\n  8 0\n  9 0\n  10 1\n"
    ":EndMultiData\n";

// Gives each test its own model folder and, beside it, a folder for the replacement files. The
// helpers run a whole scenario on the model folder and read the result back from disk, so a test
// can check the returned note and the files against each other.
class Apply : public ::testing::Test {
 protected:
  // Must stay the first member: members are initialised in the order they are declared, and both
  // paths below are built from tmp_.path().
  testing::TempDir tmp_;
  fs::path model_ = tmp_.path() / "model";
  fs::path files_ = tmp_.path() / "files";

  void SetUp() override {
    testing::write_small_model(model_, false);
    write_file(model_ / "model.rvp", kRvp);
    // Reads the .rvh that write_small_model has just written and adds the HRU table behind it, so
    // this has to follow that call. The .rvp and .rvc are replaced whole.
    write_file(model_ / "model.rvh", files::read_file(model_ / "model.rvh") + std::string(kHrus));
    write_file(model_ / "model.rvc", "# initial conditions: Raven's defaults\n");
    fs::create_directories(files_);
  }

  // Changes model_ in place, so several calls in one test build on each other. The parameters are
  // JSON text and the returned string is the note. With with_files false no folder is passed at
  // all, which is a different case from a folder that lacks the file.
  std::string apply(std::string_view type, std::string_view parameters, bool with_files = true) const {
    return apply_modifications_with(files::env(), model_, std::nullopt, type, json::parse(parameters),
                                    with_files ? std::optional<fs::path>(files_) : std::nullopt);
  }
  std::string read(const std::string& name) const { return files::read_file(model_ / name); }
  double parameter(std::string_view key) const { return rvp_params::RvpDocument::load(model_ / "model.rvp").get(key).value(); }
};

// Only one combined call can show the order of the steps: the period ends on 2000-02-05, but the
// model's own forcing ends on 2000-02-03, so the dates would be refused if the replacement had not
// come first.
TEST_F(Apply, EveryStepInOrderWithItsNote) {
  write_file(files_ / "longer.rvt", kLongerForcing);
  // Of the three replacement entries only the first has both a target and a file. The one without
  // a file and the bare 7 are passed over, which is why the note counts 1 file. The first target
  // has a leading blank and a backslash and still reaches forcing/home.rvt.
  const std::string summary = apply("custom", R"({
      "replace_files": [{"target": " forcing\\home.rvt", "file": "longer.rvt"}, {"target": "model.rvi"}, 7],
      "period_start": "2000-01-31", "period_end": "2000-02-05",
      "temperature_delta": 1,
      "land_use_changes": {"FOREST": "URBAN"},
      "parameter_values": {"RAINSNOW_TEMP": 1},
      "parameter_changes": {"SNOW_SWI": 2}, "parameter_mode": "multiplier",
      "withdrawals": [{"subbasin": 1, "value": 0.5}]})");
  // The period fits only the replaced forcing, the climate change rewrites the replaced
  // file, and the water use spans the new period: each step sees what the earlier wrote.
  EXPECT_EQ(summary,
            "1 file replaced, period 2000-01-31 to 2000-02-05, 10 forcing values adjusted, monthly temperature "
            "normals shifted too (1 line), 2 HRUs reassigned (2 with a new vegetation class): FOREST \u2192 URBAN "
            "(2 HRUs), 2 parameter values changed, 1 withdrawal added");
  // The uploaded rows "1 0" and "2 1" become "2 0" and "3 1": the temperature column gets the +1
  // and precipitation stays. One temperature in each of the ten rows makes the note's 10 values.
  EXPECT_NE(read("forcing/home.rvt").find("  2 0\n  3 1\n"), std::string::npos);
  // Both end days count: 31 January to 5 February 2000 is 6 days.
  EXPECT_NE(read("model.rvi").find(":StartDate 2000-01-31 00:00:00\n:Duration 6\n"), std::string::npos);
  // The new land use also took the vegetation from TREES to NO_VEG, the "new vegetation class" of
  // the note.
  EXPECT_NE(read("model.rvh").find("  1 10.0 300 45 -80 1 URBAN NO_VEG\n"), std::string::npos);
  // The multiplier mode applies to parameter_changes only. RAINSNOW_TEMP comes from
  // parameter_values and is set to 1, not scaled to 0.5 * 1 = 0.5, while SNOW_SWI becomes 0.05 * 2
  // = 0.1.
  EXPECT_DOUBLE_EQ(parameter("RAINSNOW_TEMP"), 1);
  EXPECT_DOUBLE_EQ(parameter("SNOW_SWI"), 0.1);
  // The series begins at the scenario's new start and holds 7 values, one more than the 6 days of
  // the run.
  EXPECT_NE(read("scenario_water_use.rvt").find("2000-01-31 00:00:00 1.0 7\n"), std::string::npos);
  // No step names the observations, so their text must be exactly what the fixture wrote.
  EXPECT_EQ(read("observed.rvt"), testing::small_model_files().back().text);
}

// Four copies are changed on threads of their own while the fixture's folder is changed on this
// one. All five must end with the same note and the same files, so state that leaks from one call
// into another would show up as a difference.
TEST_F(Apply, CallsForDifferentFoldersRunSideBySide) {
  const std::string parameters =
      R"({"period_start":"2000-01-30","period_end":"2000-02-02","precipitation_factor":1.5,)"
      R"("land_use_changes":{"FOREST":"URBAN"},"parameter_changes":{"SNOW_SWI":3},"parameter_mode":"multiplier",)"
      R"("minimum_flows":[{"subbasin":2,"value":0.1}]})";
  std::vector<fs::path> copies;
  // All copies are made before the first run starts, so each one begins from the untouched model.
  for (int i = 0; i < 4; ++i) {
    copies.push_back(tmp_.path() / ("copy" + std::to_string(i)));
    fs::copy(model_, copies.back(), fs::copy_options::recursive);
  }
  // Declared after the parameters and the copies on purpose. The tasks use the parameters by
  // reference, and a future from std::async waits for its task when destroyed, so on an early exit
  // the tasks end before the text they read is gone.
  std::vector<std::future<std::string>> runs;
  for (const auto& copy : copies)
    runs.push_back(std::async(std::launch::async, [&, copy] {
      return apply_modifications_with(files::env(), copy, std::nullopt, "custom", json::parse(parameters), std::nullopt);
    }));
  // Runs while the four tasks may still be working, and its note and files are the yardstick for
  // theirs.
  const std::string expected = apply("custom", parameters);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // get() waits for the task and rethrows what it threw, so a copy's files are read only once
    // its run has ended.
    EXPECT_EQ(runs[i].get(), expected);
    for (std::string name : {"model.rvi", "model.rvh", "model.rvp", "forcing/home.rvt", "scenario_water_use.rvt"})
      EXPECT_EQ(files::read_file(copies[i] / name), read(name)) << name;
  }
}

TEST_F(Apply, NotesOfTheClimateStep) {
  write_file(model_ / "extra.rvt", ":Data TEMP_AVE C\n  sometime 1.0 2\n  1.0\n  2.0\n:EndData\n");
  write_file(model_ / "unnamed.rvt", ":Data TEMP_AVE C\n  2000-01-01 00:00:00 1.0 1\n  1.0\n:EndData\n");
  // The redirect makes extra.rvt part of the model; nothing does the same for unnamed.rvt.
  write_file(model_ / "model.rvt", read("model.rvt") + ":RedirectToFile extra.rvt\n");
  // Nine dated temperatures (one is Raven's blank) and two without a readable date; a file
  // no file of the model names is not the model's forcing and stays as it was.
  EXPECT_EQ(apply("climate_change",
                  R"({"monthly_temperature_delta":[1,2,0,0,0,0,0,0,0,0,0,0],"shift_temperature_normals":false})"),
            "11 forcing values adjusted, 2 of them had no readable date, so they took the yearly average change, "
            "monthly temperature normals left unchanged (1 line); with PET_FROMMONTHLY this raises evaporation");
  // Without a date no month can be chosen, so the average of the twelve changes is used: (1 + 2) /
  // 12 = 0.25, which turns 1.0 and 2.0 into 1.25 and 2.25.
  EXPECT_NE(read("extra.rvt").find("  1.25\n  2.25\n"), std::string::npos);
  EXPECT_EQ(read("unnamed.rvt"), ":Data TEMP_AVE C\n  2000-01-01 00:00:00 1.0 1\n  1.0\n:EndData\n");

  // Removes the forcing files, and the new model.rvt no longer refers to them. With nothing left
  // to adjust, the step must refuse and not report 0 values.
  fs::remove_all(model_ / "forcing");
  fs::remove(model_ / "extra.rvt");
  write_file(model_ / "model.rvt", ":Gauge Home\n:EndGauge\n");
  // The factor is sent as text and still counts as a change: the refusal is the one about missing
  // forcing, not the one about a scenario without modifications.
  EXPECT_EQ(app_failure([&] { apply("climate_change", R"({"precipitation_factor":"1.1"})"); }),
            std::make_pair(400, std::string("No temperature or precipitation forcing was found in the .rvt files the "
                                            "model reads (its :Data and :MultiData blocks and EnSim tables).")));
}

TEST_F(Apply, NotesOfTheParameterAndLandUseSteps) {
  // Kept to show that setting a parameter to the value it already has leaves the file as it was
  // and gives a note, not a refusal.
  const std::string rvp = read("model.rvp");
  EXPECT_EQ(apply("parameters", R"({"parameter_values":{"RAINSNOW_TEMP":0.5}})"), "parameters already at these values");
  EXPECT_EQ(read("model.rvp"), rvp);
  // Without a mode, changes are values; a sensitivity member's changes are factors.
  EXPECT_EQ(apply("custom", R"({"parameter_changes":{"RAINSNOW_TEMP":1.1}})"), "1 parameter value changed");
  EXPECT_DOUBLE_EQ(parameter("RAINSNOW_TEMP"), 1.1);
  EXPECT_EQ(apply("parameter_sensitivity", R"({"parameter_changes":{"RAINSNOW_TEMP":2}})"),
            "1 parameter value changed");
  // 1.1 from the call before, times 2. Taken as a value, the change would have given 2.
  EXPECT_DOUBLE_EQ(parameter("RAINSNOW_TEMP"), 2.2);
  // A text is no value to set: refused by name, never passed over.
  EXPECT_EQ(app_failure([&] { apply("parameters", R"({"parameter_values":{"RAINSNOW_TEMP":"3"}})"); }),
            std::pair(400, std::string(R"(RAINSNOW_TEMP in parameter_values is "3", not a number. Send the value as a number.)")));

  // This .rvp has no vegetation classes, so there is no NO_VEG to switch to: the HRU keeps TREES
  // and the note has no vegetation part.
  write_file(model_ / "model.rvp", ":LandUseClasses\n  FOREST, 0, 1\n  URBAN, 1, 0\n:EndLandUseClasses\n");
  // The percentage is accepted as text. Half of the two FOREST HRUs is one, and it is the first
  // that moves.
  EXPECT_EQ(apply("land_use", R"({"urbanization_percent":"50"})"), "1 HRU reassigned: FOREST \u2192 URBAN (1 HRU)");
  EXPECT_NE(read("model.rvh").find("  1 10.0 300 45 -80 1 URBAN TREES\n"), std::string::npos);
}

TEST_F(Apply, Refusals) {
  // One refusal: the scenario, the status and text it must fail with, and a label for the test
  // output. prepare, where set, changes the row's model copy before the run; it stands last with a
  // default so that other rows can leave it out.
  struct Row {
    std::string what;
    std::string type;
    std::string parameters;
    bool with_files;
    std::pair<int, std::string> failure;
    std::function<void(const fs::path&)> prepare = nullptr;
  };
  // Shared by the rows that ask for nothing in effect: no keys, a JSON list where an object
  // belongs, empty changes, a replacement entry without a file, and a climate change of +0 and
  // times 1.
  const std::pair<int, std::string> nothing{400, "This scenario has no modifications to apply."};
  // The forcing covers five days, 30 January to 3 February 2000, so the period rows miss it by one
  // day at either end. Where both parameter_values and parameter_changes hold an unknown name, the
  // message has only NOPE, the one from the values. Backslashes in a target come back as slashes
  // in the message.
  for (const Row& row : std::vector<Row>{
           {"nothing", "custom", "{}", true, nothing},
           {"not an object", "parameters", "[1]", true, nothing},
           {"identity climate", "climate_change", R"({"temperature_delta":0,"precipitation_factor":1})", true, nothing},
           {"replacement without a file", "inputs", R"({"replace_files":[{"target":"model.rvt"}]})", false, nothing},
           {"empty changes", "custom", R"({"land_use_changes":{},"parameter_values":{},"withdrawals":[]})", true,
            nothing},
           {"no files folder", "inputs", R"({"replace_files":[{"target":"model.rvt","file":"a"}]})", false,
            {400, "This scenario's replacement files aren't available."}},
           {"no such target", "inputs", R"({"replace_files":[{"target":"sub\\missing.rvt","file":"a"}]})", true,
            {400, "The model has no file sub/missing.rvt to replace."}},
           {"a folder is no target", "inputs", R"({"replace_files":[{"target":"forcing","file":"a"}]})", true,
            {400, "The model has no file forcing to replace."}},
           {"stored file missing", "inputs", R"({"replace_files":[{"target":"model.rvt","file":"gone"}]})", true,
            {400, "The replacement for model.rvt is missing. Upload it again."}},
           {"target outside", "inputs", R"({"replace_files":[{"target":"../model/model.rvt","file":"a"}]})", true,
            {400, "\u201c../model/model.rvt\u201d isn't a file inside the model folder."}},
           {"stored name outside", "inputs", R"({"replace_files":[{"target":"model.rvt","file":"/etc/passwd"}]})",
            true, {400, "\u201c/etc/passwd\u201d isn't a file inside the model folder."}},
           {"bad date", "custom", R"({"period_start":"2000-13-01","period_end":"2000-02-01"})", true,
            {400, "The start date \u201c2000-13-01\u201d isn't a date (YYYY-MM-DD)."}},
           {"after the forcing", "custom", R"({"period_start":"2000-01-30","period_end":"2000-02-04"})", true,
            {400, "The forcing covers 2000-01-30 to 2000-02-03, so the period 2000-01-30 to 2000-02-04 can't run. "
                  "Pick dates inside it, or replace the forcing file."}},
           {"before the forcing", "custom", R"({"period_start":"2000-01-29","period_end":"2000-02-01"})", true,
            {400, "The forcing covers 2000-01-30 to 2000-02-03, so the period 2000-01-29 to 2000-02-01 can't run. "
                  "Pick dates inside it, or replace the forcing file."}},
           {"no .rvi", "custom", R"({"period_start":"2000-01-30","period_end":"2000-02-01"})", true,
            {400, "Cannot find file model.rvi. Check the name: relative names start from the model folder."},
            [](const fs::path& m) { fs::remove(m / "model.rvi"); }},
           {"no :StartDate", "custom", R"({"period_start":"2000-01-30","period_end":"2000-02-01"})", true,
            {400, "model.rvi has no :StartDate to change."},
            [](const fs::path& m) { write_file(m / "model.rvi", "# :StartDate 2000-01-01\n:Duration 5\n"); }},
           {"no matching class", "custom", R"({"land_use_changes":{"GRASS":"URBAN"}})", true,
            {400, "The land-use change didn't affect any HRU (no matching land-use classes in the .rvh)."}},
           {"unknown parameters", "custom", R"({"parameter_values":{"NOPE":1},"parameter_changes":{"NADA":2}})", true,
            {400, "Parameter(s) not found in the model: NOPE"}},
           // No change is made to a model Raven cannot read.
           {"no .rvp", "custom", R"({"parameter_changes":{"A":2}})", true,
            {400, "Cannot find file model.rvp. Check the name: relative names start from the model folder."},
            [](const fs::path& m) { fs::remove(m / "model.rvp"); }},
           {"unknown subbasin", "water_use", R"({"withdrawals":[{"subbasin":"9","value":1}]})", true,
            {400, "The model has no subbasin 9. Its subbasins are 1, 2."}},
           {"no text forcing", "climate_change", R"({"temperature_delta":1})", true,
            {400, "No temperature or precipitation forcing was found in the .rvt files the model reads (its :Data and "
                  ":MultiData blocks and EnSim tables)."},
            [](const fs::path& m) {
              // Goes through subfolders as well, because a single temperature block left in any
              // .rvt the model reads would let the change succeed.
              for (const auto& e : fs::recursive_directory_iterator(m))
                if (e.path().extension() == ".rvt") write_file(e.path(), "# no forcing\n");
            }},
           {"gridded forcing", "climate_change", R"({"temperature_delta":1})", true,
            {400, "No temperature or precipitation forcing could be changed: model.rvt reads gridded NetCDF forcing "
                  "from grid.nc, which climate scenarios can't rewrite yet (only text forcing: :Data and :MultiData "
                  "blocks and EnSim .tb0 tables)."},
            [](const fs::path& m) {
              for (const auto& e : fs::recursive_directory_iterator(m))
                if (e.path().extension() == ".rvt") write_file(e.path(), "# no forcing\n");
              // Has to follow the loop, which has just blanked model.rvt along with the others.
              write_file(m / "model.rvt", ":GriddedForcing Temp\n  :ForcingType TEMP_AVE\n  :FileNameNC grid.nc\n"
                                          ":EndGriddedForcing\n");
              write_file(m / "grid.nc", "CDF\x01");
            }},
       }) {
    // Each row works on a new copy that is removed at the end of its turn, so neither its
    // preparation nor a partly applied scenario reaches the next row.
    testing::TempDir tmp;
    // The folder name matters to the "target outside" row: ../model/model.rvt leads back to a file
    // that exists, and it is still refused for leaving the folder on the way.
    const fs::path model = tmp.path() / "model";
    fs::copy(model_, model, fs::copy_options::recursive);
    // The stored file exists for every row, so the rows about bad targets fail because of the
    // target and not for want of a file.
    write_file(files_ / "a", "replacement");
    if (row.prepare) row.prepare(model);
    EXPECT_EQ(app_failure([&] {
                apply_modifications_with(files::env(), model, std::nullopt, row.type, json::parse(row.parameters),
                                         row.with_files ? std::optional<fs::path>(files_) : std::nullopt);
              }),
              row.failure)
        << row.what;
  }
}

TEST_F(Apply, ReplacementFilesOverwriteTheirTargetsInOrder) {
  write_file(files_ / "rvp", ":GlobalParameter RAINSNOW_TEMP 3\n");
  // A stored name may lie in a subfolder of the files folder, as long as it stays inside it.
  write_file(files_ / "sub" / "obs", "# no observations\n");
  EXPECT_EQ(apply("inputs", R"({"replace_files":[{"target":"model.rvp","file":"rvp"},)"
                            R"({"target":"observed.rvt","file":"sub/obs","original_name":"x.rvt"}]})"),
            "2 files replaced");
  EXPECT_EQ(read("model.rvp"), ":GlobalParameter RAINSNOW_TEMP 3\n");
  EXPECT_EQ(read("observed.rvt"), "# no observations\n");
  // Replacement files are copied, not moved, so the stored file is still there for another run.
  EXPECT_TRUE(fs::is_regular_file(files_ / "rvp"));

  // A failure part-way leaves the earlier targets replaced.
  write_file(files_ / "rvp", "second\n");
  // Calls the replacement step alone, with pairs of target and stored file. The first pair is good
  // and the second has no stored file, so the failure comes after one file has been written.
  EXPECT_EQ(app_failure([&] {
              apply_replacements(files::env(), model_, files_, {{"model.rvp", "rvp"}, {"model.rvt", "missing"}});
            }).second,
            "The replacement for model.rvt is missing. Upload it again.");
  EXPECT_EQ(read("model.rvp"), "second\n");
  // An empty list needs no files folder: it returns 0 where a list with entries would be refused.
  EXPECT_EQ(apply_replacements(files::env(), model_, std::nullopt, {}), 0u);

  // Two of the five entries qualify, in their order. A numeric target, a bare text and an entry
  // without a target are dropped, while the extra key "size" does no harm.
  const json::object normal = json::parse(R"({"replace_files":[{"target":"a","file":"b"},{"target":1,"file":"c"},)"
                                          R"("x",{"file":"d"},{"target":"e","file":"f","size":3}]})")
                                  .as_object();
  EXPECT_EQ(replacements(normal), (std::vector<Replacement>{{"a", "b"}, {"e", "f"}}));
  // A single object in place of the list gives no replacement, not one.
  EXPECT_TRUE(replacements(json::parse(R"({"replace_files":{"target":"a","file":"b"}})").as_object()).empty());
}

}  // namespace
}  // namespace tolvane::scenarios
