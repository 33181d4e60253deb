// Model folders as hydrologists keep them, run by the real Raven through the real server:
// old copies of files beside the ones the .rvi names, an .rvp chosen by :rvp_Filename, a
// main .rvt linked from a shared folder, names Raven on Linux cannot open, and NetCDF
// forcing. Every road (scores, gauges, calibration, climate scenarios, the pre-run checks)
// reads the files Raven reads and writes no other.
#include "real_engine_support.hpp"
#include "support/folder_contents.hpp"

#include "core/atomic_write.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <sstream>

namespace tolvane::testing {
namespace {

using boost::json::object;

constexpr const char* kRvi = "raven-hbv-salmon.rvi";
constexpr const char* kRvp = "raven-hbv-salmon.rvp";
constexpr const char* kMainRvt = "raven-hbv-salmon.rvt";
constexpr const char* kMeteo = "data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt";
constexpr const char* kRainSnowLine = ":GlobalParameter RAINSNOW_TEMP       0.05984519";
constexpr double kRainSnowTemp = 0.05984519;
constexpr const char* kClimate = R"({"temperature_delta":2,"precipitation_factor":1.1})";
// +2 °C and ×1.1 on the four forcing columns of the meteo file (PET stays): 4 × 20819 days.
constexpr const char* kClimateApplied =
    "Scenario applied: 83276 forcing values adjusted, monthly temperature normals shifted too (1 line). "
    "Originals backed up.";

// `text` with its one `from` replaced by `to`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string with_rain_snow_temp(const std::string& rvp, std::string_view value) {
  return replaced(rvp, kRainSnowLine, ":GlobalParameter RAINSNOW_TEMP       " + std::string(value));
}

std::set<std::string> text_set(const json::value& v) {
  std::set<std::string> out;
  for (const auto& item : v.as_array()) out.emplace(item.as_string());
  return out;
}

// The files of `after` whose bytes differ from `before`'s, and those added or gone.
std::set<std::string> differing(const std::map<std::string, std::string>& before,
                                const std::map<std::string, std::string>& after) {
  std::set<std::string> out;
  for (const auto& [name, bytes] : before)
    if (auto it = after.find(name); it == after.end() || it->second != bytes) out.insert(name);
  for (const auto& [name, bytes] : after)
    if (!before.contains(name)) out.insert(name);
  return out;
}

class ModelAsRavenReads : public RealEngine {
 protected:
  fs::path file(const std::string& project, const std::string& name) const { return model_dir(project) / name; }
  std::string bytes(const std::string& project, const std::string& name) const { return read_all(file(project, name)); }
  void write(const std::string& project, const std::string& name, const std::string& text) const {
    files::atomic_write(file(project, name), text);
  }

  std::string climate_scenario(const std::string& project) const {
    object body{{"name", "Warmer and wetter"}, {"scenario_type", "climate_change"}, {"parameters", json::parse(kClimate)},
                {"base_project_id", project}};
    auto r = server_->post_json("/api/scenarios/create", json::write_compact(body));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? std::string(r.json().at("id").as_string()) : std::string();
  }
  HttpResponse apply_climate(const std::string& project) const {
    return server_->request("POST", "/api/scenarios/" + climate_scenario(project) + "/apply");
  }

  json::value metrics(const std::string& project) const {
    auto r = server_->get("/api/results/" + project + "/metrics");
    EXPECT_EQ(r.status, 200) << r.body.substr(0, 400);
    return r.status == 200 ? r.json() : json::value();
  }
};

// ---- files no file names ----------------------------------------------------------------------

// An old weights file, a backup of the meteo file, an old .rvh and an old .rvp lie in the
// folder, named by no file: Raven reads none of them, and neither does the program.
TEST_F(ModelAsRavenReads, FilesNoFileNamesAreNeitherScoredNorChanged) {
  const auto project = open("Salmon_HBV", "kept");
  std::string weights = ":ObservationWeights HYDROGRAPH 1\n 1954-01-01 00:00:00 1 20819\n";
  for (int day = 0; day < 20819; ++day) weights += day < 10410 ? "0\n" : "1\n";
  write(project, "old_weights.rvt", weights + ":EndObservationWeights\n");
  write(project, "data_obs/meteo_backup_2019.rvt", bytes(project, kMeteo));
  // An older delineation, its outlet numbered 7; it sorts before the .rvh Raven reads.
  write(project, "old_salmon.rvh",
        ":SubBasins\n  :Attributes NAME DOWNSTREAM_ID PROFILE REACH_LENGTH GAUGED\n"
        "  :Units none none none km none\n  7, hbv, -1, NONE, _AUTO, 1\n  8, salmon_upper, 7, NONE, _AUTO, 0\n"
        ":EndSubBasins\n");
  write(project, "old_salmon.rvp", with_rain_snow_temp(bytes(project, kRvp), "1.5"));

  completed_run(project);
  const auto out = output_dir(project);
  EXPECT_EQ(raven_errors(out), std::vector<std::string>{});
  const auto rows = diagnostics(out);
  ASSERT_EQ(rows.size(), 1u);
  const auto answer = metrics(project);
  ASSERT_TRUE(answer.is_object());
  for (const auto& [name, printed] : rows[0].scores) {
    SCOPED_TRACE(name);
    EXPECT_AS_RAVEN_SCORES(listed_metric(answer, name), printed);
  }
  if (const auto* notes = answer.as_object().if_contains("notes")) {
    EXPECT_EQ(json::write_compact(*notes).find(":ObservationWeights"), std::string::npos) << json::write_compact(*notes);
  }
  const auto& pairs = answer.at("pair_metrics").as_array();
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].at("subbasin_id"), "1");
  const auto run_parameters = newest_history_row(project).at("parameters");
  double rain_snow = std::nan("");
  for (const auto& p : run_parameters.as_array())
    if (p.at("key") == "RAINSNOW_TEMP") rain_snow = p.at("value").to_number<double>();
  EXPECT_DOUBLE_EQ(rain_snow, kRainSnowTemp);

  const auto before = files_under(model_dir(project));
  auto applied = apply_climate(project);
  ASSERT_EQ(applied.status, 200) << applied.body;
  EXPECT_EQ(applied.json().at("message"), kClimateApplied);
  EXPECT_EQ(text_set(applied.json().at("changed_files")), (std::set<std::string>{kMainRvt, kMeteo}));
  EXPECT_EQ(differing(before, files_under(model_dir(project))), (std::set<std::string>{kMainRvt, kMeteo}));
  completed_run(project);
  EXPECT_EQ(raven_errors(output_dir(project)), std::vector<std::string>{});
}

std::string messages(const json::value& issues);

// ---- the parameter definition Raven uses ------------------------------------------------------

// The RAINSNOW_TEMP row of the parameter list, or null.
json::value rain_snow_row(const json::value& rows) {
  for (const auto& row : rows.as_array())
    if (row.at("name") == "RAINSNOW_TEMP") return row;
  return nullptr;
}

// The .rvp's RAINSNOW_TEMP line as Raven 4.12 reads it: ignored when written ":globalparameter"
// (Raven makes up 0.15), replaced by a later line, or defined only in a file the .rvp
// redirects to, or with a comment glued to its number ("1.5#HBV_PARA_01", which Raven reads
// as 1.5). The list shows Raven's value or names the ignored line; a search changes the
// definition Raven uses, so its trials score differently, and after apply a run of Raven
// scores what the search found, a glued comment kept.
TEST_F(ModelAsRavenReads, TheParameterRoadsUseTheDefinitionRavenUses) {
  const std::string redirect = ":RedirectToFile params/snow.rvp\n";
  struct Case {
    const char* what;
    std::string line;       // in place of the RAINSNOW_TEMP line
    std::string appended;   // after the last line of the .rvp
    std::optional<double> listed;
    const char* source;
    bool noted;             // the row names a definition Raven does not use
  };
  const std::vector<Case> cases = {
      {"lower case", ":globalparameter RAINSNOW_TEMP 1.5", "", std::nullopt, nullptr, false},
      {"defined twice", kRainSnowLine, ":GlobalParameter RAINSNOW_TEMP 0.5\n", 0.5, kRvp, true},
      {"only in a redirected .rvp", "# RAINSNOW_TEMP in params/snow.rvp", redirect, 0.5, "params/snow.rvp", false},
      {"a glued comment", ":GlobalParameter RAINSNOW_TEMP 1.5#HBV_PARA_01", "", 1.5, kRvp, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto project = open("Salmon_HBV", std::string("definition ") + c.what);
    write(project, kRvp, replaced(bytes(project, kRvp), kRainSnowLine, c.line) + c.appended);
    fs::create_directories(file(project, "params"));
    write(project, "params/snow.rvp", ":GlobalParameter RAINSNOW_TEMP 0.5\n");
    auto listed = server_->get("/api/calibration/projects/" + project + "/parameters");
    ASSERT_EQ(listed.status, 200) << listed.body.substr(0, 400);
    const auto row = rain_snow_row(listed.json());
    if (!c.listed) {
      const std::string sentence =
          "Raven does not know :globalparameter on line 45 of raven-hbv-salmon.rvp: it reads commands only in "
          "their own letter case, so it ignores the line. Write :GlobalParameter.";
      // Listed as the line Raven ignores, with no value to show and no range to search.
      EXPECT_EQ(json::write_compact(row),
                R"({"name":"RAINSNOW_TEMP","table":"GlobalParameter","current_value":null,"suggested_min":null,)"
                R"("suggested_max":null,"group_mode":null,"source":"raven-hbv-salmon.rvp","classes":[],"ignored":")" +
                    sentence + R"(","unused":null})");
      // Raven runs past the line: the pre-run check warns of it and holds nothing.
      auto validated =
          server_->post_json("/api/diagnostics/validate", json::write_compact(object{{"project_id", project}}));
      ASSERT_EQ(validated.status, 200) << validated.body;
      EXPECT_EQ(messages(validated.json().at("errors")), "");
      EXPECT_NE(messages(validated.json().at("warnings")).find("Raven ignores :globalparameter on line 45"),
                std::string::npos)
          << validated.body;
      // Nor is it calibrated when asked for by name.
      auto refused = server_->post_json(
          "/api/calibration/start", R"({"project_id":")" + project +
                                        R"(","algorithm":"DDS","max_iterations":4,"parameters":[{"name":"RAINSNOW_TEMP","lower":-1,"upper":1.5}]})");
      EXPECT_EQ(refused.status, 400) << refused.body;
      EXPECT_EQ(json::write_compact(refused.json()), json::write_compact(object{{"detail", sentence}}));
      continue;
    }
    ASSERT_TRUE(row.is_object()) << listed.body.substr(0, 400);
    EXPECT_EQ(row.at("current_value").to_number<double>(), *c.listed);
    EXPECT_EQ(row.at("source"), c.source);
    EXPECT_EQ(row.as_object().contains("note"), c.noted) << json::write_compact(row);
    const bool glued = c.line.ends_with("#HBV_PARA_01");
    if (c.appended != redirect && !glued) continue;

    // Seeded: a draw whose five trials find nothing better than the file's 1.5 would apply
    // no change, and the line would not be rewritten.
    auto started = server_->post_json(
        "/api/calibration/start", R"({"project_id":")" + project +
                                      R"(","algorithm":"DDS","max_iterations":5,"algorithm_settings":{"seed":1},)"
                                      R"("parameters":[{"name":"RAINSNOW_TEMP","lower":-1,"upper":1.5}]})");
    ASSERT_EQ(started.status, 200) << started.body;
    const std::string id(started.json().at("calibration_id").as_string());
    const auto st = wait_calibration_end(*server_, id);
    ASSERT_EQ(st.at("status"), "completed") << json::write_compact(st);
    std::set<double> scores;
    for (const auto& trial : calibration_history(*server_, id))
      if (trial.at("objective_value").is_number()) scores.insert(trial.at("objective_value").to_number<double>());
    EXPECT_GT(scores.size(), 1u) << "every trial scored the same";
    const std::string main_before = bytes(project, kRvp);
    auto applied = server_->post_json("/api/calibration/" + id + "/apply", "");
    ASSERT_EQ(applied.status, 200) << applied.body;
    if (glued) {
      const std::string after = bytes(project, kRvp);
      EXPECT_NE(after, main_before);
      const auto at = after.find(":GlobalParameter RAINSNOW_TEMP ");
      ASSERT_NE(at, std::string::npos);
      const std::string line = after.substr(at, after.find('\n', at) - at);
      // The new number, the glued comment after it.
      EXPECT_TRUE(line.find("#HBV_PARA_01") != std::string::npos && line.find(" 1.5#") == std::string::npos) << line;
    } else {
      EXPECT_EQ(bytes(project, kRvp), main_before);
    }
    if (!glued && applied.json().at("values_changed").to_number<double>() > 0) {
      EXPECT_NE(bytes(project, "params/snow.rvp"), ":GlobalParameter RAINSNOW_TEMP 0.5\n");
      // The answer names the file written, not the main .rvp that was left as it was.
      EXPECT_EQ(json::write_compact(applied.json().at("changed_files")), R"(["params/snow.rvp"])");
      const std::string message(applied.json().at("message").as_string());
      EXPECT_NE(message.find("in params/snow.rvp."), std::string::npos) << message;
    }
    completed_run(project);
    const auto rows = diagnostics(output_dir(project));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NEAR(st.at("best_objective").to_number<double>(), rows[0].scores.at("NSE"),
                2.5 * raven_print_digit(rows[0].scores.at("NSE")));
  }
}

// The snapshot of `key` among a run-history row's parameters, or null.
json::value snapshot_of(const json::value& row, std::string_view key) {
  for (const auto& p : row.at("parameters").as_array())
    if (p.at("key").as_string() == key) return p;
  return nullptr;
}

// RAINSNOW_TEMP defined again in a .rvp the main .rvp redirects to: Raven runs with that
// value, so the run history keeps it, naming its file, and shows a change made there; the
// calibration's apply names each file whose values it changed.
TEST_F(ModelAsRavenReads, TheRunHistoryAndTheApplyNameTheRedirectedRvpAValueIsReadFrom) {
  const auto project = open("Salmon_HBV", "override");
  fs::create_directories(file(project, "params"));
  write(project, "params/snow.rvp", ":GlobalParameter RAINSNOW_TEMP 0.5\n");
  write(project, kRvp, bytes(project, kRvp) + ":RedirectToFile params/snow.rvp\n");
  completed_run(project);
  const auto first = diagnostics(output_dir(project));
  write(project, "params/snow.rvp", ":GlobalParameter RAINSNOW_TEMP 1.5\n");
  completed_run(project);
  const auto second = diagnostics(output_dir(project));
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(first[0].scores.at("NSE"), second[0].scores.at("NSE")) << "Raven did not run with the redirected value";

  const auto row = newest_history_row(project, 2);
  EXPECT_EQ(json::write_compact(snapshot_of(row, "RAINSNOW_TEMP")),
            R"({"key":"RAINSNOW_TEMP","name":"RAINSNOW_TEMP","class_name":null,"value":1.5,"file":"params/snow.rvp"})");
  EXPECT_EQ(json::write_compact(snapshot_of(row, "SNOW_SWI")),
            R"({"key":"SNOW_SWI","name":"SNOW_SWI","class_name":null,"value":0.03473693})");
  EXPECT_EQ(json::write_compact(row.at("changed")),
            R"([{"key":"RAINSNOW_TEMP","name":"RAINSNOW_TEMP","class_name":null,"from_value":0.5,"to_value":1.5,)"
            R"("file":"params/snow.rvp"}])");

  // Bounds that leave out both current values: the apply changes one value in each file.
  auto started = server_->post_json(
      "/api/calibration/start",
      R"({"project_id":")" + project +
          R"(","algorithm":"DDS","max_iterations":3,"parameters":[{"name":"RAINSNOW_TEMP","lower":-1,"upper":-0.5},)"
          R"({"name":"SNOW_SWI","lower":0.05,"upper":0.1}]})");
  ASSERT_EQ(started.status, 200) << started.body;
  const std::string id(started.json().at("calibration_id").as_string());
  const auto st = wait_calibration_end(*server_, id);
  ASSERT_EQ(st.at("status"), "completed") << json::write_compact(st);
  const std::string main_before = bytes(project, kRvp);
  auto applied = server_->post_json("/api/calibration/" + id + "/apply", "");
  ASSERT_EQ(applied.status, 200) << applied.body;
  EXPECT_EQ(applied.json().at("values_changed"), 2);
  EXPECT_EQ(applied.json().at("message"),
            "Updated 1 value(s) in raven-hbv-salmon.rvp and 1 value(s) in params/snow.rvp. Backups saved. The values "
            "were calibrated for NSE at hbv (subbasin 1).");
  EXPECT_NE(bytes(project, kRvp), main_before);
  EXPECT_NE(bytes(project, "params/snow.rvp"), ":GlobalParameter RAINSNOW_TEMP 1.5\n");
  auto again = server_->post_json("/api/calibration/" + id + "/apply", "");
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.json().at("message"),
            "No changes: params/snow.rvp and raven-hbv-salmon.rvp already have these values. The values were "
            "calibrated for NSE at hbv (subbasin 1).");
}

// ---- an .rvp named by the .rvi ---------------------------------------------------------------

// Ensemble members side by side, the .rvi naming the one Raven runs: the parameters listed,
// the trials and the written-back values are member_02's.
TEST_F(ModelAsRavenReads, ACalibrationTunesTheRvpTheRviNames) {
  const auto project = open("Salmon_HBV", "members");
  const std::string rvp = bytes(project, kRvp);
  write(project, "member_01.rvp", with_rain_snow_temp(rvp, "0.5"));
  write(project, "member_02.rvp", with_rain_snow_temp(rvp, "0.25"));
  write(project, kRvp, with_rain_snow_temp(rvp, "1.5"));
  write(project, kRvi, replaced(bytes(project, kRvi), ":StartDate", ":rvp_Filename member_02.rvp\n:StartDate"));

  auto listed = server_->get("/api/calibration/projects/" + project + "/parameters");
  ASSERT_EQ(listed.status, 200) << listed.body.substr(0, 400);
  double rain_snow = std::nan("");
  const auto parameter_rows = listed.json();
  for (const auto& row : parameter_rows.as_array())
    if (row.at("name") == "RAINSNOW_TEMP") {
      rain_snow = row.at("current_value").to_number<double>();
      EXPECT_EQ(row.at("source"), "member_02.rvp");
    }
  EXPECT_EQ(rain_snow, 0.25);

  const auto before = files_under(model_dir(project));
  auto started = server_->post_json(
      "/api/calibration/start",
      R"({"project_id":")" + project +
          R"(","algorithm":"DDS","max_iterations":5,"parameters":[{"name":"RAINSNOW_TEMP","lower":-1,"upper":1.5},)"
          R"({"name":"MELT_FACTOR","lower":1,"upper":6}]})");
  ASSERT_EQ(started.status, 200) << started.body;
  const std::string id(started.json().at("calibration_id").as_string());
  const auto st = wait_calibration_end(*server_, id);
  ASSERT_EQ(st.at("status"), "completed") << json::write_compact(st);
  const double best = st.at("best_objective").to_number<double>();
  auto applied = server_->post_json("/api/calibration/" + id + "/apply", "");
  ASSERT_EQ(applied.status, 200) << applied.body;
  // The member the .rvi names is the file written; a search of five that found nothing
  // better than the current values writes nothing at all.
  EXPECT_NE(std::string(applied.json().at("message").as_string()).find("member_02.rvp"), std::string::npos)
      << applied.body;
  const bool changed = applied.json().at("values_changed").to_number<double>() > 0;
  EXPECT_EQ(differing(before, files_under(model_dir(project))),
            changed ? std::set<std::string>{"member_02.rvp"} : std::set<std::string>{});

  completed_run(project);
  const auto rows = diagnostics(output_dir(project));
  ASSERT_FALSE(rows.empty());
  // A new run of the written-back values: one printed digit either side of the trial's.
  const double printed = rows[0].scores.at("NSE");
  // The re-run of the written-back values may land on the other side of a rounding
  // boundary from the trial, as in the Nith gauge case.
  EXPECT_NEAR(best, printed, 2.5 * raven_print_digit(printed));
}

// ---- a linked main .rvt -----------------------------------------------------------------------

// The main .rvt is a link into a folder several models share: the scenario changes the
// model's own copy as it changes an unlinked one, and the shared file stays as it was.
TEST_F(ModelAsRavenReads, AClimateChangeToALinkedRvtLeavesTheSharedFileAsItWas) {
  const auto plain = open("Salmon_HBV", "plain");
  const auto linked = open("Salmon_HBV", "linked");
  const fs::path shared = tmp_.path() / "shared" / "salmon.rvt";
  fs::create_directories(shared.parent_path());
  fs::rename(file(linked, kMainRvt), shared);
  fs::create_symlink(shared, file(linked, kMainRvt));
  const std::string shared_bytes = read_all(shared);

  for (const auto& project : {plain, linked}) {
    SCOPED_TRACE(project);
    auto applied = apply_climate(project);
    ASSERT_EQ(applied.status, 200) << applied.body;
    EXPECT_EQ(applied.json().at("message"), kClimateApplied);
  }
  EXPECT_EQ(read_all(shared), shared_bytes);
  EXPECT_FALSE(fs::is_symlink(file(linked, kMainRvt)));
  EXPECT_EQ(bytes(linked, kMainRvt), bytes(plain, kMainRvt));
  EXPECT_NE(bytes(linked, kMainRvt), shared_bytes);
  completed_run(linked);
  EXPECT_EQ(raven_errors(output_dir(linked)), std::vector<std::string>{});
}

// ---- names and files Raven cannot read ------------------------------------------------------

struct Unreadable {
  const char* what;
  std::function<void(const fs::path& model)> make;
  // The pre-run checks' error: its file, line and message.
  const char* file;
  std::optional<std::uint64_t> line;
  const char* check;
  // The climate scenario's refusal; none where the scenario reads no file in question.
  const char* refusal;
};

// The main .rvt of the model in `model` reading the meteo file under `name`.
void redirect_meteo_as(const fs::path& model, std::string_view name) {
  files::atomic_write(model / kMainRvt, replaced(read_all(model / kMainRvt), std::string(":RedirectToFile ") + kMeteo,
                                                 ":RedirectToFile " + std::string(name)));
}

void put_byte_order_mark(const fs::path& file) { files::atomic_write(file, "\xEF\xBB\xBF" + read_all(file)); }

std::string messages(const json::value& issues) {
  std::string out;
  for (const auto& e : issues.as_array()) out += std::string(e.at("message").as_string()) + "\n";
  return out;
}

// Each stops Raven (see the fixtures' notes; a mark before the .rvp's first line stops it
// with "Unrecognized command in .rvp file"): each is refused before Raven starts, and the
// climate scenario writes nothing.
TEST_F(ModelAsRavenReads, NamesAndFilesRavenCannotReadAreRefusedBeforeItRuns) {
  const std::vector<Unreadable> cases = {
      {"a backslash",
       [](const fs::path& model) {
         redirect_meteo_as(model, "data_obs\\Salmon-River-Near-Prince-George_meteo_daily.rvt");
       },
       kMainRvt, 30,
       "Raven on Linux cannot open data_obs\\Salmon-River-Near-Prince-George_meteo_daily.rvt: \"\\\" is part of a "
       "file name there",
       "Cannot find file data_obs\\Salmon-River-Near-Prince-George_meteo_daily.rvt, named by :RedirectToFile on line "
       "30 of raven-hbv-salmon.rvt: Raven on Linux reads \"\\\" as part of the name. Write "
       "data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt."},
      {"letter case",
       [](const fs::path& model) {
         redirect_meteo_as(model, "data_obs/salmon-river-near-prince-george_meteo_daily.rvt");
       },
       kMainRvt, 30,
       "data_obs/salmon-river-near-prince-george_meteo_daily.rvt is named "
       "data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt on disk (letter case differs). Raven can't find it "
       "on Linux.",
       "Cannot find file data_obs/salmon-river-near-prince-george_meteo_daily.rvt, named by :RedirectToFile on line 30 "
       "of raven-hbv-salmon.rvt: the file on disk is named data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt, "
       "and Raven on Linux needs the letter case to match. Rename the file or write "
       "data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt."},
      {"a byte-order mark in the .rvp", [](const fs::path& model) { put_byte_order_mark(model / kRvp); }, kRvp,
       std::nullopt,
       "raven-hbv-salmon.rvp starts with a UTF-8 byte-order mark, which Raven rejects (\"Unrecognized command\"). "
       "Save it without the mark.",
       nullptr},
      {"a byte-order mark in the meteo file", [](const fs::path& model) { put_byte_order_mark(model / kMeteo); },
       kMainRvt, 30,
       "data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt starts with a UTF-8 byte-order mark, which Raven "
       "rejects (\"Unrecognized command\"). Save it without the mark.",
       "data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt starts with a UTF-8 byte-order mark, which Raven "
       "rejects (\"Unrecognized command\"). Save it without the mark."},
      // Raven 4.12 stops: "Unrecognized command in .rvt file: |1954-01-01| …".
      {"a lower-case :multidata",
       [](const fs::path& model) {
         files::atomic_write(model / kMeteo, replaced(read_all(model / kMeteo), ":MultiData", ":multidata"));
       },
       kMeteo, 1,
       "Raven does not know :multidata on line 1 of data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt: it "
       "reads commands only in their own letter case, so it ignores the line. Write :MultiData.",
       "Raven does not know :multidata on line 1 of data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt: it "
       "reads commands only in their own letter case, so it ignores the line. Write :MultiData."},
      // Raven looks for a file of that whole name.
      {"a glued #",
       [](const fs::path& model) { redirect_meteo_as(model, std::string(kMeteo) + "#daily"); },
       kMainRvt, 30,
       ":RedirectToFile data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt#daily \u2014 file not found",
       "Cannot find file data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt#daily, named by :RedirectToFile on "
       "line 30 of raven-hbv-salmon.rvt: Raven reads \"#\" as part of a name unless a blank stands before it. Put a "
       "blank before \"#\" to start a comment."},
      // The meteo file ends on a redirect of its own: Raven reads no further line of the main
      // .rvt, neither :EndGauge (harmless) nor the observed flow on line 34.
      {"lines skipped after a nested redirect",
       [](const fs::path& model) {
         files::atomic_write(model / "data_obs/notes.rvt", "# station notes\n");
         files::atomic_write(model / kMeteo, read_all(model / kMeteo) + ":RedirectToFile data_obs/notes.rvt\n");
       },
       kMainRvt, 34,
       "Raven skips line 34 and every line after it in raven-hbv-salmon.rvt: "
       "data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt, which line 30 redirects to, ends on a "
       ":RedirectToFile of its own, and that ends Raven's reading of raven-hbv-salmon.rvt. Add a line after the last "
       ":RedirectToFile of data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt, or move the lines before line 30.",
       "Raven skips line 34 and every line after it in raven-hbv-salmon.rvt: "
       "data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt, which line 30 redirects to, ends on a "
       ":RedirectToFile of its own, and that ends Raven's reading of raven-hbv-salmon.rvt. Add a line after the last "
       ":RedirectToFile of data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt, or move the lines before line 30."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto project = open("Salmon_HBV", std::string("unreadable ") + c.what);
    c.make(model_dir(project));
    const auto before = files_under(model_dir(project));

    auto start = server_->post_json("/api/execution", start_body(project, *real_raven().path));
    ASSERT_EQ(start.status, 409) << start.body;
    const auto refused = start.json();
    const auto& detail = refused.at("detail");
    EXPECT_EQ(detail.at("code"), "preflight_failed");
    EXPECT_EQ(messages(detail.at("errors")), std::string(c.check) + "\n");
    const auto& error = detail.at("errors").at(0);
    EXPECT_EQ(error.at("file"), c.file);
    EXPECT_EQ(error.at("line").is_null() ? std::nullopt : std::optional(error.at("line").to_number<std::uint64_t>()),
              c.line);
    EXPECT_FALSE(fs::exists(output_dir(project) / "Raven_errors.txt"));

    auto validated =
        server_->post_json("/api/diagnostics/validate", json::write_compact(object{{"project_id", project}}));
    ASSERT_EQ(validated.status, 200) << validated.body;
    const auto validation = validated.json();
    EXPECT_EQ(validation.at("is_valid"), false);
    EXPECT_EQ(messages(validation.at("errors")), std::string(c.check) + "\n");

    if (!c.refusal) continue;
    auto applied = apply_climate(project);
    EXPECT_EQ(applied.status, 400) << applied.body;
    EXPECT_EQ(applied.body, json::write_compact(object{{"detail", c.refusal}}));
    EXPECT_EQ(differing(before, files_under(model_dir(project))), std::set<std::string>{});
  }
}

// Raven's log calls TFRAIN and TFSNOW "not used within this model formulation" whatever
// the interception method, yet under PRECIP_ICEPT_USER (Salmon_HBV's) it reads them: TFSNOW
// 0.5 moves the score. There the list names the line that reads them and never calls them
// unused; under PRECIP_ICEPT_NONE, where the score stays, Raven's words are passed on.
TEST_F(ModelAsRavenReads, TheFractionsTheInterceptionReadsAreNeverCalledUnused) {
  const std::string fractions = "VEG_ALL,             10000,             10000,    0.88,    0.88,";
  struct Case {
    const char* method;
    bool read;
  };
  for (const Case& c : {Case{"PRECIP_ICEPT_USER", true}, Case{"PRECIP_ICEPT_NONE", false}}) {
    SCOPED_TRACE(c.method);
    const auto project = open("Salmon_HBV", std::string("interception ") + c.method);
    write(project, kRvi, replaced(bytes(project, kRvi), "PRECIP_ICEPT_USER", c.method));
    completed_run(project);
    const double nse = diagnostics(output_dir(project)).at(0).scores.at("NSE");
    auto listed = server_->get("/api/calibration/projects/" + project + "/parameters");
    ASSERT_EQ(listed.status, 200) << listed.body.substr(0, 400);
    const json::value rows = listed.json();
    for (const char* name : {"TFRAIN", "TFSNOW"}) {
      json::value row;
      for (const auto& r : rows.as_array())
        if (r.at("name") == name) row = r;
      ASSERT_TRUE(row.is_object()) << name;
      if (c.read) {
        EXPECT_TRUE(row.at("unused").is_null()) << json::write_compact(row);
        EXPECT_EQ(row.at("read_by"), ":PrecipIceptFract PRECIP_ICEPT_USER") << json::write_compact(row);
      } else {
        EXPECT_EQ(row.at("unused"), json::value(std::string("Vegetation parameter ") + name +
                                                " specified in .rvp file, but is not used within this model "
                                                "formulation."));
        EXPECT_FALSE(row.as_object().contains("read_by")) << json::write_compact(row);
      }
    }
    write(project, kRvp, replaced(bytes(project, kRvp), fractions, "VEG_ALL, 10000, 10000, 0.88, 0.5,"));
    completed_run(project);
    const double changed = diagnostics(output_dir(project)).at(0).scores.at("NSE");
    EXPECT_EQ(std::fabs(changed - nse) > 0.1, c.read) << nse << " then " << changed;
  }
}

// Lines Raven 4.12 warns of, ignores and runs past when written in another letter case: the
// pre-run check warns, naming the line and what the run lacks, the run is not held, and
// Raven completes without what the line asked for.
TEST_F(ModelAsRavenReads, LinesRavenRunsPastAreWarningsThatDoNotHoldTheRun) {
  struct Case {
    const char* what;
    const char* file;
    std::string from, to;
    std::string warning;
    const char* in_log;  // what Raven's log then says
  };
  const std::vector<Case> cases = {
      {":evaluationmetrics", kRvi, ":EvaluationMetrics NASH_SUTCLIFFE", ":evaluationmetrics NASH_SUTCLIFFE",
       "Raven ignores :evaluationmetrics on line 79 of raven-hbv-salmon.rvi (it reads commands only in their own "
       "letter case), so it will write no Diagnostics.csv; write :EvaluationMetrics.",
       "IGNORING unrecognized command: :evaluationmetrics in .rvi file"},
      {":globalparameter", kRvp, kRainSnowLine, ":globalparameter RAINSNOW_TEMP 1.5",
       "Raven ignores :globalparameter on line 45 of raven-hbv-salmon.rvp (it reads commands only in their own "
       "letter case), so the line does not set RAINSNOW_TEMP: Raven uses another line's value, or makes up its "
       "own; write :GlobalParameter.",
       "The required global parameter RAINSNOW_TEMP was autogenerated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto project = open("Salmon_HBV", std::string("passed over ") + c.what);
    write(project, c.file, replaced(bytes(project, c.file), c.from, c.to));
    auto validated =
        server_->post_json("/api/diagnostics/validate", json::write_compact(object{{"project_id", project}}));
    ASSERT_EQ(validated.status, 200) << validated.body;
    EXPECT_EQ(messages(validated.json().at("errors")), "");
    EXPECT_NE(messages(validated.json().at("warnings")).find(c.warning), std::string::npos) << validated.body;

    completed_run(project);
    const std::string log = read_all(last_run_log(output_dir(project)));
    EXPECT_NE(log.find(c.in_log), std::string::npos) << log;
    EXPECT_EQ(fs::exists(output_dir(project) / "Diagnostics.csv"), c.file == std::string(kRvp));
  }
}

// Two more commands a climate change reads, each in another letter case: Raven ignores the
// line and stops (checked here with Raven 4.12, the run forced past the pre-run checks),
// the pre-run checks name it and the climate change is refused with nothing written.
TEST_F(ModelAsRavenReads, ForcingCommandsInAnotherLetterCaseAreRefusedAsRavenIgnoresThem) {
  const std::string evaporation = "\r\n  :MonthlyAveEvaporation, 0.028,";
  const std::string observed = ":RedirectToFile data_obs/Salmon-River-Near-Prince-George_Qobs_daily.rvt";
  struct Case {
    const char* what;
    std::string from, to;
    std::string sentence;
    const char* raven_error;
  };
  const std::vector<Case> cases = {
      {":monthlyaveevaporation", evaporation, "\r\n  :monthlyaveevaporation, 0.028,",
       "Raven does not know :monthlyaveevaporation on line 27 of raven-hbv-salmon.rvt: it reads commands only in "
       "their own letter case, so it ignores the line. Write :MonthlyAveEvaporation.",
       "ERROR    : CGauge::Initialize: monthly PET values for gauge not specified"},
      {":irregularobservations", observed,
       ":irregularobservations HYDROGRAPH 1 2 m3/s\r\n1960-06-01 00:00:00 300.0\r\n1960-07-01 00:00:00 200.0\r\n"
       ":EndIrregularObservations",
       "Raven does not know :irregularobservations on line 34 of raven-hbv-salmon.rvt: it reads commands only in "
       "their own letter case, so it ignores the line. Write :IrregularObservations.",
       "ERROR    : Unrecognized command in .rvt file: |1960-06-01| file: raven-hbv-salmon.rvt line: 35"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto project = open("Salmon_HBV", std::string("miscased ") + c.what);
    write(project, kMainRvt, replaced(bytes(project, kMainRvt), c.from, c.to));
    const auto before = files_under(model_dir(project));

    auto start = server_->post_json("/api/execution", start_body(project, *real_raven().path));
    ASSERT_EQ(start.status, 409) << start.body;
    EXPECT_EQ(messages(start.json().at("detail").at("errors")), c.sentence + "\n");
    auto applied = apply_climate(project);
    EXPECT_EQ(applied.status, 400) << applied.body;
    EXPECT_EQ(applied.body, json::write_compact(object{{"detail", c.sentence}}));
    EXPECT_EQ(differing(before, files_under(model_dir(project))), std::set<std::string>{});

    auto forced = server_->post_json("/api/execution", start_body(project, *real_raven().path, ",\"force\":true"));
    ASSERT_EQ(forced.status, 200) << forced.body;
    EXPECT_EQ(wait_run_end(*server_, id_of(forced.json().as_object())).at("status"), "failed");
    const std::string log = read_all(last_run_log(output_dir(project)));
    EXPECT_NE(log.find(c.raven_error), std::string::npos) << log;
  }
}

// ---- the header lines of a parameter table ---------------------------------------------------

// Raven 4.12 reads a class table's opening and :Parameters lines in their letter case only:
// at a ":parameters" line it stops ("Invalid soiltype code"), and it ignores a
// ":soilparameterlist" line and stops at the table's first row, so the table names no
// parameter and the pre-run checks name the line. A ":units" line it passes over with a
// warning and runs on, so the checks warn, and the run and a parameter change go ahead.
TEST_F(ModelAsRavenReads, TheHeaderLinesOfAParameterTableCountInRavensLetterCase) {
  const auto sentence = [](const char* written, std::uint64_t line, const char* raven) {
    return "Raven does not know " + std::string(written) + " on line " + std::to_string(line) +
           " of raven-hbv-salmon.rvp: it reads commands only in their own letter case, so it ignores the line. "
           "Write " + raven + ".";
  };
  struct Case {
    const char* what;
    const char* from;
    const char* to;
    std::string error, warning;  // of the pre-run checks
    bool porosity_listed;
    const char* raven_error;  // none: the run completes
  };
  const std::vector<Case> cases = {
      {":parameters", "  :Parameters,                POROSITY", "  :parameters,                POROSITY",
       sentence(":parameters", 65, ":Parameters"), "", false,
       "ERROR    : ParseClassPropertiesFile: Invalid soiltype code in SoilParameterList command"},
      {":units", "  :Units,                 mm,", "  :units,                 mm,", "",
       "Raven ignores :units on line 31 of raven-hbv-salmon.rvp (it reads commands only in their own letter case), "
       "which changes nothing: the units are for the reader; write :Units.",
       true, nullptr},
      {":soilparameterlist", ":SoilParameterList", ":soilparameterlist",
       sentence(":soilparameterlist", 64, ":SoilParameterList"), "", false,
       "ERROR    : Unrecognized command in .rvp file:\n   [DEFAULT]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto project = open("Salmon_HBV", std::string("table header ") + c.what);
    write(project, kRvp, replaced(bytes(project, kRvp), c.from, c.to));

    auto listed = server_->get("/api/calibration/projects/" + project + "/parameters");
    ASSERT_EQ(listed.status, 200) << listed.body.substr(0, 400);
    bool porosity = false;
    const auto rows = listed.json();
    for (const auto& row : rows.as_array()) porosity = porosity || row.at("name") == "POROSITY";
    EXPECT_EQ(porosity, c.porosity_listed);
    auto validated =
        server_->post_json("/api/diagnostics/validate", json::write_compact(object{{"project_id", project}}));
    ASSERT_EQ(validated.status, 200) << validated.body;
    const auto validation = validated.json();
    EXPECT_EQ(messages(validation.at("errors")), c.error.empty() ? "" : c.error + "\n");
    EXPECT_EQ(messages(validation.at("warnings")), c.warning.empty() ? "" : c.warning + "\n");

    if (!c.raven_error) {
      completed_run(project);
      const auto scores = diagnostics(output_dir(project));
      ASSERT_EQ(scores.size(), 1u);
      EXPECT_EQ(scores[0].scores.at("NSE"), 0.608339);  // the published model's
    } else {
      auto forced = server_->post_json("/api/execution", start_body(project, *real_raven().path, ",\"force\":true"));
      ASSERT_EQ(forced.status, 200) << forced.body;
      EXPECT_EQ(wait_run_end(*server_, id_of(forced.json().as_object())).at("status"), "failed");
      const std::string log = read_all(last_run_log(output_dir(project)));
      EXPECT_NE(log.find(c.raven_error), std::string::npos) << log;
    }

    // A parameter change goes ahead past a line Raven runs past, and is refused, with nothing
    // written, at one it stops at.
    object scenario{{"name", "Faster melt"}, {"scenario_type", "parameters"}, {"base_project_id", project},
                     {"parameters", object{{"parameter_changes", object{{"MELT_FACTOR", 1.1}}},
                                           {"parameter_mode", "multiplier"}}}};
    auto created = server_->post_json("/api/scenarios/create", json::write_compact(scenario));
    ASSERT_EQ(created.status, 200) << created.body;
    const std::string before = bytes(project, kRvp);
    auto applied = server_->request("POST", "/api/scenarios/" + std::string(created.json().at("id").as_string()) + "/apply");
    EXPECT_EQ(applied.status, c.raven_error ? 400 : 200) << applied.body;
    EXPECT_EQ(bytes(project, kRvp) == before, c.raven_error != nullptr);
  }
}

// ---- the forcing the gauges supply ----------------------------------------------------------

// Irondequoit reads PET from its gauge (:Evaporation PET_DATA), given in one :MultiData block
// whose header is written with commas and no blanks. A block header in another letter case
// supplies nothing: Raven stops (checked with Raven 4.12), and the pre-run checks name both
// the line and the PET the gauge then lacks.
TEST_F(ModelAsRavenReads, AForcingBlockInAnotherLetterCaseSuppliesNothing) {
  constexpr const char* kGauge = "IrondequoitGauge.rvt";
  const std::string no_pet =
      ":Evaporation PET_DATA reads PET from the gauges, but no data for it is provided at gauge Gauge1.";
  struct Case {
    const char* what;
    const char* from;
    const char* to;
    std::string check;        // the pre-run error of the line
    const char* raven_error;  // Raven's own, once the run is forced
  };
  const std::vector<Case> cases = {
      {"as published", "", "", "", nullptr},
      {":parameters", ":Parameters,", ":parameters,",
       "Raven does not know :parameters on line 3 of IrondequoitGauge.rvt: it reads commands only in their own letter "
       "case, so it ignores the line. Write :Parameters.",
       "ERROR    : CTimeSeries::ParseMultiple : MultiData command improperly formatted"},
      {":multidata", ":MultiData", ":multidata",
       "Raven does not know :multidata on line 1 of IrondequoitGauge.rvt: it reads commands only in their own letter "
       "case, so it ignores the line. Write :MultiData.",
       "WARNING  : IGNORING unrecognized command: |:multidata| in .rvt file IrondequoitGauge.rvt line: 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto project = open("Irondequoit", std::string("forcing ") + c.what);
    if (*c.from) write(project, kGauge, replaced(bytes(project, kGauge), c.from, c.to));

    auto validated =
        server_->post_json("/api/diagnostics/validate", json::write_compact(object{{"project_id", project}}));
    ASSERT_EQ(validated.status, 200) << validated.body;
    const auto validation = validated.json();
    if (!c.raven_error) {
      EXPECT_EQ(validation.at("is_valid"), true) << validated.body;
      completed_run(project);
      continue;
    }
    EXPECT_EQ(messages(validation.at("errors")), c.check + "\n" + no_pet + "\n");
    auto start = server_->post_json("/api/execution", start_body(project, *real_raven().path));
    ASSERT_EQ(start.status, 409) << start.body;
    EXPECT_EQ(messages(start.json().at("detail").at("errors")), c.check + "\n" + no_pet + "\n");

    auto forced = server_->post_json("/api/execution", start_body(project, *real_raven().path, ",\"force\":true"));
    ASSERT_EQ(forced.status, 200) << forced.body;
    EXPECT_EQ(wait_run_end(*server_, id_of(forced.json().as_object())).at("status"), "failed");
    const std::string log = read_all(last_run_log(output_dir(project)));
    EXPECT_NE(log.find(c.raven_error), std::string::npos) << log;
  }
}

// ---- the subbasin table ------------------------------------------------------------------------

// Nith's .rvh written as six of thirteen published models write theirs, an "ID" word first
// in :Attributes and :Units: Raven reads the rows by position and gives the same model.
void write_subbasins_with_an_id_word(const fs::path& model) {
  const fs::path rvh = model / "Nith.rvh";
  std::string text = replaced(read_all(rvh), ":Attributes   NAME  DOWNSTREAM_ID",
                              ":Attributes, ID, NAME,  DOWNSTREAM_ID");
  files::atomic_write(rvh, replaced(text, ":Units        none           none", ":Units, none, none,           none"));
}

// Every gauge by its own subbasin and name, every score Raven's, with CSV output and with
// EnSim output, and a search at each gauge accepted and named.
TEST_F(ModelAsRavenReads, SubbasinRowsWithAnIdWordGiveRavensGaugesAndScores) {
  for (const bool ensim : {false, true}) {
    SCOPED_TRACE(ensim ? "EnSim output" : "CSV output");
    const auto project = open("Nith", ensim ? "nith ensim" : "nith csv");
    write_subbasins_with_an_id_word(model_dir(project));
    if (ensim) write(project, "Nith.rvi", bytes(project, "Nith.rvi") + "\n:WriteEnsimFormat yes\n");
    completed_run(project);
    const auto rows = diagnostics(output_dir(project));
    ASSERT_EQ(rows.size(), 2u);
    const auto answer = metrics(project);
    ASSERT_TRUE(answer.is_object());
    const auto& pairs = answer.at("pair_metrics").as_array();
    ASSERT_EQ(pairs.size(), 2u) << json::write_compact(answer).substr(0, 600);
    const std::vector<std::pair<std::string, std::string>> gauges = {{"36", "Sub36"}, {"43", "Sub43"}};
    for (std::size_t g = 0; g < gauges.size(); ++g) {
      SCOPED_TRACE(gauges[g].first);
      EXPECT_EQ(pairs[g].at("subbasin_id").as_string(), gauges[g].first);
      for (const auto& m : pairs[g].at("metrics").as_array()) {
        const auto printed = rows[g].scores.find(std::string(m.at("name").as_string()));
        if (printed == rows[g].scores.end()) continue;
        EXPECT_AS_RAVEN_SCORES(m.at("value").to_number<double>(), printed->second);
      }
      auto started = server_->post_json(
          "/api/calibration/start", R"({"project_id":")" + project + R"(","algorithm":"DDS","max_iterations":2,"gauge":")" +
                                        gauges[g].first + R"(","parameters":[{"name":"MELT_FACTOR","lower":1,"upper":6}]})");
      ASSERT_EQ(started.status, 200) << started.body;
      const auto st = wait_calibration_end(*server_, std::string(started.json().at("calibration_id").as_string()));
      ASSERT_EQ(st.at("status"), "completed") << json::write_compact(st);
      EXPECT_EQ(st.at("gauge"), (object{{"subbasin_id", gauges[g].first},
                                        {"label", gauges[g].second + " (subbasin " + gauges[g].first + ")"}}));
      EXPECT_AS_RAVEN_SCORES(st.at("baseline_objective").to_number<double>(), rows[g].scores.at("NSE"));
    }
  }
}

// ---- Raven's blank cells ------------------------------------------------------------------------

// The words of the longest .rvp line that starts with `row` (after blanks), split at commas
// and blanks: the class's row of the widest table.
std::vector<std::string> row_words(const std::string& rvp, std::string_view row) {
  std::vector<std::string> longest;
  std::istringstream lines(rvp);
  for (std::string line; std::getline(lines, line);) {
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line.compare(first, row.size(), row) != 0) continue;
    std::vector<std::string> words;
    std::string word;
    for (const char c : line + ",") {
      if (c == ',' || c == ' ' || c == '\t' || c == '\r') {
        if (!word.empty()) words.push_back(word);
        word.clear();
      } else {
        word += c;
      }
    }
    if (words.size() > longest.size()) longest = std::move(words);
  }
  return longest;
}

// Salmon_HBV's soil classes with Raven's blank where they take the [DEFAULT] row's value
// (Raven 4.12 gives the same Diagnostics.csv). HBV_BETA (one class value, two blanks) and
// MAX_PERC_RATE (0 at [DEFAULT], one class value, one blank) are searched: the blanks stay as they were, byte for byte, and every
// value written lies within the bounds given.
TEST_F(ModelAsRavenReads, BlankCellsAreNeverCalibratedAndValuesStayWithinTheBounds) {
  const auto project = open("Salmon_HBV", "blanks");
  // Each "_DEFAULT" after the soil rows' POROSITY and FIELD_CAPACITY (Raven refuses a blank
  // porosity: "POROSITY must be between 0 and 1").
  std::string rvp = bytes(project, kRvp);
  for (const char* row : {"FAST_RES,                _DEFAULT", "SLOW_RES,                _DEFAULT"}) {
    const auto at = rvp.find(row);
    ASSERT_NE(at, std::string::npos) << row;
    const auto end = rvp.find('\n', at);
    std::string line = rvp.substr(at, end - at);
    const auto kept = line.find("_DEFAULT", line.find("_DEFAULT") + 1) + 8;
    for (std::size_t p = line.find("_DEFAULT", kept); p != std::string::npos; p = line.find("_DEFAULT", kept))
      line.replace(p, 8, "-1.2345");
    rvp.replace(at, end - at, line);
  }
  write(project, kRvp, rvp);
  completed_run(project);
  const auto before_rows = diagnostics(output_dir(project));
  ASSERT_EQ(before_rows.size(), 1u);

  auto started = server_->post_json(
      "/api/calibration/start",
      R"({"project_id":")" + project +
          R"(","algorithm":"DDS","max_iterations":6,"parameters":[{"name":"POROSITY","lower":0.05,"upper":0.5},)"
          R"({"name":"MAX_PERC_RATE","lower":10,"upper":60}]})");
  ASSERT_EQ(started.status, 200) << started.body;
  const std::string id(started.json().at("calibration_id").as_string());
  const auto st = wait_calibration_end(*server_, id);
  ASSERT_EQ(st.at("status"), "completed") << json::write_compact(st);
  auto applied = server_->post_json("/api/calibration/" + id + "/apply", "");
  ASSERT_EQ(applied.status, 200) << applied.body;

  const std::string after = bytes(project, kRvp);
  const auto fast = row_words(after, "FAST_RES,"), slow = row_words(after, "SLOW_RES,");
  const auto fast_before = row_words(rvp, "FAST_RES,"), slow_before = row_words(rvp, "SLOW_RES,");
  ASSERT_EQ(fast.size(), 9u);
  ASSERT_EQ(slow, slow_before);
  for (std::size_t i = 0; i < fast.size(); ++i) EXPECT_TRUE(fast_before[i] != "-1.2345" || fast[i] == "-1.2345") << i;
  const double beta = std::stod(row_words(after, "[DEFAULT],").at(4)), max_perc = std::stod(fast.at(6));
  EXPECT_TRUE(beta >= 1 && beta <= 6) << beta;
  EXPECT_TRUE(max_perc >= 10 && max_perc <= 60) << max_perc;
  EXPECT_EQ(std::count(after.begin(), after.end(), '-'), std::count(rvp.begin(), rvp.end(), '-'));
  completed_run(project);
  EXPECT_EQ(raven_errors(output_dir(project)), std::vector<std::string>{});
}

// ---- NetCDF forcing ----------------------------------------------------------------------------

// The model's forcing now comes from a NetCDF grid; the point files it read before still lie
// in data_obs/, their redirects commented out. The scenario cannot change the grid and must
// not change the point files instead.
TEST_F(ModelAsRavenReads, AClimateChangeToGriddedForcingIsRefusedNamingTheFiles) {
  const auto project = open("Salmon_HBV", "gridded");
  std::string rvt = bytes(project, kMainRvt);
  const auto gauge = rvt.find(":Gauge"), end = rvt.find(":EndGauge");
  ASSERT_TRUE(gauge != std::string::npos && end != std::string::npos);
  std::string commented;
  std::istringstream lines(rvt.substr(gauge, end + 9 - gauge));
  for (std::string line; std::getline(lines, line);) commented += "# " + line + "\n";
  rvt.replace(gauge, end + 9 - gauge,
              commented +
                  ":GriddedForcing ERA5\n  :ForcingType TEMP_AVE\n  :FileNameNC data_obs/x_daily.nc\n"
                  "  :VarNameNC tas\n  :DimNamesNC lon lat time\n:EndGriddedForcing\n");
  write(project, kMainRvt, rvt);
  write(project, "data_obs/x_daily.nc", std::string("CDF\x01", 4) + std::string(28, '\0'));
  const auto before = files_under(model_dir(project));

  auto applied = apply_climate(project);
  EXPECT_EQ(applied.status, 400) << applied.body;
  EXPECT_EQ(applied.body,
            json::write_compact(object{
                {"detail",
                 "No temperature or precipitation forcing could be changed: raven-hbv-salmon.rvt reads gridded NetCDF "
                 "forcing from data_obs/x_daily.nc, which climate scenarios can't rewrite yet (only text forcing: "
                 ":Data and :MultiData blocks and EnSim .tb0 tables)."}}));
  EXPECT_EQ(differing(before, files_under(model_dir(project))), std::set<std::string>{});
}

// ---- the .rvi's options in a file it redirects to --------------------------------------------

// Raven reads a file the .rvi redirects to as the .rvi's own lines: with :StartDate,
// :Duration, :RunName and :OutputDirectory moved into one, Raven runs 100 days from 1990
// and writes moved_Hydrographs.csv into outdir/ (checked with Raven 4.12, :EndDate too).
// The period alignment and the output files of a folder the user ran Raven in read them.
TEST_F(ModelAsRavenReads, TheRviOptionsInARedirectedFileCount) {
  const std::string project = open("Salmon_HBV", "salmon-window");
  std::string rvi = bytes(project, kRvi);
  rvi = replaced(rvi, ":StartDate             1954-01-01 00:00:00", ":RedirectToFile window.rvi   # the run's period");
  rvi = replaced(rvi, ":Duration              20819", "");
  write(project, kRvi, rvi);
  write(project, "window.rvi", ":StartDate 1990-01-01 00:00:00\n:Duration 100\n:RunName moved\n:OutputDirectory outdir/\n");
  fs::create_directories(model_dir(project) / "outdir");
  const std::string raven_in_folder = "cd '" + model_dir(project).string() + "' && '" + *real_raven().path +
                                      "' raven-hbv-salmon < /dev/null > /dev/null 2>&1";
  ASSERT_EQ(std::system(raven_in_folder.c_str()), 0);
  ASSERT_NE(read_all(model_dir(project) / "outdir" / "Raven_errors.txt").find("SIMULATION COMPLETE"), std::string::npos);

  auto r = server_->get("/api/data/" + project + "/period-alignment");
  ASSERT_EQ(r.status, 200) << r.body;
  const auto simulation = r.json().at("simulation");
  ASSERT_TRUE(simulation.is_object()) << r.body;
  EXPECT_EQ(simulation.at("start"), "1990-01-01 00:00:00");
  EXPECT_EQ(simulation.at("end"), "1990-04-11 00:00:00");

  r = server_->get("/api/results/" + project + "/files");
  ASSERT_EQ(r.status, 200) << r.body;
  std::set<std::string> names;
  const json::value listed = r.json();
  for (const auto& f : listed.as_array()) names.insert(std::string(f.at("filename").as_string()));
  EXPECT_TRUE(names.contains("moved_Hydrographs.csv")) << r.body;
}

// The period alignment says why no forcing was found from the redirect Raven follows: not
// from a line Raven ignores (another letter case), and with the reason Raven cannot open it.
TEST_F(ModelAsRavenReads, TheAlignmentNamesTheRedirectRavenCannotFollow) {
  const std::string project = open("Salmon_HBV", "salmon-misnamed");
  const std::string lower = "data_obs/salmon-river-near-prince-george_meteo_daily.rvt";
  redirect_meteo_as(model_dir(project), lower);
  write(project, kMainRvt,
        replaced(bytes(project, kMainRvt), ":RedirectToFile " + lower,
                 ":redirecttofile data_obs/old_forcing.rvt\r\n  :RedirectToFile " + lower));
  auto r = server_->get("/api/data/" + project + "/period-alignment");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::write_compact(r.json().at("issues")),
            json::write_compact(boost::json::array{
                "Cannot find file " + lower + ", named by :RedirectToFile on line 31 of raven-hbv-salmon.rvt: the file "
                "on disk is named data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt, and Raven on Linux needs the "
                "letter case to match. Rename the file or write data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt."}));
}


// The forcing Raven reads is the forcing the period alignment and the model inputs show:
// none read from a block Raven does not know (":multidata", on whose rows Raven 4.12 stops
// with "Unrecognized command in .rvt file: |1954-01-01|"), nor from lines Raven skips after
// a nested redirect (here every line of the main .rvt after the redirect to extra.rvt, the
// gauge with its forcing among them: Raven 4.12 then stops with "Must have at least one
// meteorological gauge station or forcing grid"). The alignment names the line instead.
TEST_F(ModelAsRavenReads, TheForcingRoadsReadOnlyTheForcingRavenReads) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string issue;
  };
  const std::vector<Case> cases = {
      {"a lower-case :multidata",
       [](const fs::path& model) {
         files::atomic_write(model / kMeteo, replaced(read_all(model / kMeteo), ":MultiData", ":multidata"));
       },
       "Raven does not know :multidata on line 1 of data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt: it "
       "reads commands only in their own letter case, so it ignores the line. Write :MultiData."},
      {"the forcing on lines skipped after a nested redirect",
       [](const fs::path& model) {
         files::atomic_write(model / "data_obs/extra.rvt", "# station notes\n:RedirectToFile data_obs/notes.rvt\n");
         files::atomic_write(model / "data_obs/notes.rvt", "# none yet\n");
         files::atomic_write(model / kMainRvt, replaced(read_all(model / kMainRvt), "# meteorological forcings",
                                                        ":RedirectToFile data_obs/extra.rvt\r\n# meteorological forcings"));
       },
       "Raven skips line 11 and every line after it in raven-hbv-salmon.rvt: data_obs/extra.rvt, which line 9 "
       "redirects to, ends on a :RedirectToFile of its own, and that ends Raven's reading of raven-hbv-salmon.rvt. Add "
       "a line after the last :RedirectToFile of data_obs/extra.rvt, or move the lines before line 9."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string project = open("Salmon_HBV", std::string("forcing ") + c.what);
    c.make(model_dir(project));
    auto r = server_->get("/api/data/" + project + "/period-alignment");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(r.json().at("forcing").is_null()) << r.body;
    EXPECT_EQ(json::write_compact(r.json().at("issues")), json::write_compact(boost::json::array{c.issue.c_str()}));

    r = server_->get("/api/scenarios/model-inputs?project_id=" + project);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(r.json().at("forcing").is_null()) << r.body;
  }
}

// ---- the water use ------------------------------------------------------------------------------

constexpr const char* kQobs = "data_obs/Salmon-River-Near-Prince-George_Qobs_daily.rvt";

// A minimum flow at subbasin 1 that the observation file redirects to, two redirects below
// the main .rvt: Raven reads it, so a second one is refused with nothing written. Once the
// redirect is written in another letter case, Raven ignores the line (checked with Raven
// 4.12), and the water use is refused naming that line.
TEST_F(ModelAsRavenReads, TheWaterUseReadsTheMinimumFlowsRavenReads) {
  const std::string project = open("Salmon_HBV", "water-use");
  std::string minimum = ":EnvironmentalMinFlow 1\n1954-01-01 00:00:00 1.0 20820\n";
  for (int day = 0; day < 20820; ++day) minimum += "0.5\n";
  fs::create_directories(model_dir(project) / "flows");
  write(project, "flows/minimum.rvt", minimum + ":EndEnvironmentalMinFlow\n");
  const std::string qobs = bytes(project, kQobs);
  write(project, kQobs, qobs + ":RedirectToFile flows/minimum.rvt\n# minimum flows\n");
  completed_run(project);
  EXPECT_EQ(raven_errors(output_dir(project)), std::vector<std::string>{});

  auto apply_minimum_flow = [&] {
    object body{{"name", "Minimum flow"}, {"scenario_type", "water_use"},
                {"parameters", json::parse(R"({"minimum_flows":[{"subbasin":"1","value":1.0}]})")},
                {"base_project_id", project}};
    auto created = server_->post_json("/api/scenarios/create", json::write_compact(body));
    EXPECT_EQ(created.status, 200) << created.body;
    return server_->request("POST", "/api/scenarios/" + std::string(created.json().at("id").as_string()) + "/apply");
  };
  auto before = files_under(model_dir(project));
  auto applied = apply_minimum_flow();
  EXPECT_EQ(applied.status, 400) << applied.body;
  EXPECT_EQ(applied.body, json::write_compact(object{
                              {"detail", "Subbasin 1 already has a minimum flow in the model; keep one."}}));
  EXPECT_EQ(differing(before, files_under(model_dir(project))), std::set<std::string>{});

  write(project, kQobs, qobs + ":redirecttofile flows/minimum.rvt\n# minimum flows\n");
  const std::string ignored = "Raven does not know :redirecttofile on line 20823 of " + std::string(kQobs) +
                              ": it reads commands only in their own letter case, so it ignores the line. Write "
                              ":RedirectToFile.";
  before = files_under(model_dir(project));
  applied = apply_minimum_flow();
  EXPECT_EQ(applied.status, 400) << applied.body;
  EXPECT_EQ(applied.body, json::write_compact(object{{"detail", ignored}}));
  EXPECT_EQ(differing(before, files_under(model_dir(project))), std::set<std::string>{});
  // The pre-run checks name the same line.
  const auto run = server_->post_json("/api/execution", start_body(project, *real_raven().path));
  EXPECT_EQ(run.status, 409) << run.body;
  EXPECT_NE(run.body.find(ignored), std::string::npos) << run.body;
}

// ---- the output options in a file the .rvi redirects to ---------------------------------------

// Raven reads a custom output and the forcing switch from a file the .rvi redirects to
// (checked with Raven 4.12): the output options show them on, a preset adds only what is
// not, and Raven's run writes each output once, the redirected file left as it was.
TEST_F(ModelAsRavenReads, TheOutputOptionsOfARedirectedRviFileAreRavens) {
  const std::string project = open("Salmon_HBV", "outputs");
  write(project, kRvi, replaced(bytes(project, kRvi), ":WriteForcingFunctions", ":RedirectToFile outputs.rvi"));
  const std::string outputs = ":WriteForcingFunctions\n:CustomOutput DAILY AVERAGE SNOW ENTIRE_WATERSHED\n";
  write(project, "outputs.rvi", outputs);
  auto r = server_->get("/api/projects/" + project + "/output-options");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(text_set(r.json().at("enabled_option_ids")),
            (std::set<std::string>{"custom_snow", "flag_write_forcing_functions", "standard_diagnostics",
                                   "standard_hydrographs", "standard_watershed_storage"}));
  r = server_->post_json("/api/projects/" + project + "/output-options/apply-preset", R"({"preset_id":"snowpack_storage"})");
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string rvi = bytes(project, kRvi);
  EXPECT_EQ(rvi.find(":CustomOutput DAILY AVERAGE SNOW"), std::string::npos);
  EXPECT_EQ(rvi.find(":WriteForcingFunctions"), std::string::npos);
  EXPECT_EQ(bytes(project, "outputs.rvi"), outputs);

  completed_run(project);
  const fs::path out = output_dir(project);
  EXPECT_EQ(raven_errors(out), std::vector<std::string>{});
  for (const char* written : {"ForcingFunctions.csv", "SNOW_Daily_Average_ByWatershed.csv",
                              "SOIL[0]_Daily_Average_ByWatershed.csv", "SOIL[1]_Daily_Average_ByWatershed.csv"})
    EXPECT_TRUE(fs::exists(out / written)) << written;
}

// ---- a redirect two deep in the .rvp --------------------------------------------------------

// Raven 4.12 follows a :RedirectToFile of the .rvp one level deep only: RAINSNOW_TEMP defined
// in a file that a redirected .rvp redirects to stops it with "Cannot find file". The pre-run
// check names the file and the line, the parameter list does not list the value, a change of
// it is refused with nothing written, and a run forced past the check fails as Raven does.
TEST_F(ModelAsRavenReads, ARvpRedirectTwoDeepIsNamedBeforeRavenStopsAtIt) {
  const auto project = open("Salmon_HBV", "rvp two deep");
  write(project, kRvp,
        replaced(bytes(project, kRvp), kRainSnowLine, "# RAINSNOW_TEMP in params/p2.rvp") +
            ":RedirectToFile params/p1.rvp\n");
  fs::create_directories(file(project, "params"));
  write(project, "params/p1.rvp", ":RedirectToFile params/p2.rvp\n# the snow parameters\n");
  write(project, "params/p2.rvp", ":GlobalParameter RAINSNOW_TEMP 0.5\n");

  auto validated = server_->post_json("/api/diagnostics/validate", json::write_compact(object{{"project_id", project}}));
  ASSERT_EQ(validated.status, 200) << validated.body;
  EXPECT_NE(messages(validated.json().at("errors"))
                .find("Raven cannot read params/p2.rvp, named by :RedirectToFile on line 1 of params/p1.rvp: it "
                      "follows a :RedirectToFile of the .rvp only one level deep, and stops with \"Cannot find file "
                      "params/p2.rvp\". Name the file from the .rvp."),
            std::string::npos)
      << validated.body;

  auto listed = server_->get("/api/calibration/projects/" + project + "/parameters");
  ASSERT_EQ(listed.status, 200) << listed.body.substr(0, 400);
  EXPECT_EQ(rain_snow_row(listed.json()), nullptr) << json::write_compact(rain_snow_row(listed.json()));

  object scenario{{"name", "Warmer snow"}, {"scenario_type", "parameters"}, {"base_project_id", project},
                  {"parameters", object{{"parameter_changes", object{{"RAINSNOW_TEMP", 1.0}}},
                                        {"parameter_mode", "absolute"}}}};
  const auto before = files_under(model_dir(project));
  auto created = server_->post_json("/api/scenarios/create", json::write_compact(scenario));
  if (created.status == 200) {
    auto applied =
        server_->request("POST", "/api/scenarios/" + std::string(created.json().at("id").as_string()) + "/apply");
    EXPECT_EQ(applied.status, 400) << applied.body;
  } else {
    EXPECT_EQ(created.status, 400) << created.body;
  }
  EXPECT_TRUE(files_under(model_dir(project)) == before) << "a model file was written";

  auto forced = server_->post_json("/api/execution", start_body(project, *real_raven().path, ",\"force\":true"));
  ASSERT_EQ(forced.status, 200) << forced.body;
  const auto ended = wait_run_end(*server_, id_of(forced.json().as_object()));
  EXPECT_EQ(ended.at("status"), "failed");
  EXPECT_NE(json::write_compact(ended).find("Cannot find file params/p2.rvp"), std::string::npos)
      << json::write_compact(ended);
}

}  // namespace
}  // namespace tolvane::testing
