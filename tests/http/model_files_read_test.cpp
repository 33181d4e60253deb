// A model folder as hydrologists keep one, run by the real Raven through the real server:
// options moved into a .rvi the real .rvi redirects to, an old copy of the .rvi beside it, a
// .rvl the .rvi names and old files no file names. The main .rvi, the staleness of results,
// a batch's baseline, the editor's list and a file's validation go by the files Raven reads.
#include "real_engine_support.hpp"
#include "support/json_fields.hpp"

#include "core/atomic_write.hpp"
#include "services/execution/execution_hub.hpp"
#include "services/scenarios/scenario_hub.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace tolvane::testing {
namespace {

using boost::json::object;

constexpr const char* kRvi = "raven-hbv-salmon.rvi";
constexpr const char* kRvp = "raven-hbv-salmon.rvp";
constexpr const char* kRvt = "raven-hbv-salmon.rvt";
constexpr const char* kMeteo = "data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt";
constexpr const char* kQobs = "data_obs/Salmon-River-Near-Prince-George_Qobs_daily.rvt";
constexpr const char* kMeteoRedirect = ":RedirectToFile data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt";

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The .rvi's process options moved into extra_options.rvi, which the .rvi redirects to.
void move_options_out(const fs::path& dir) {
  const std::string rvi = read_all(dir / kRvi);
  const auto from = rvi.find(":Evaporation");
  const auto to = rvi.find(":SoilModel");
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos);
  files::atomic_write(dir / "extra_options.rvi", rvi.substr(from, to - from));
  files::atomic_write(dir / kRvi, rvi.substr(0, from) + ":RedirectToFile extra_options.rvi\n" + rvi.substr(to));
}

// A lake file named by the .rvi, holding no lake.
void name_a_lake_file(const fs::path& dir) {
  files::atomic_write(dir / "model.rvl", "# no lakes yet\n");
  files::atomic_write(dir / kRvi, replaced(read_all(dir / kRvi), ":StartDate", ":rvl_Filename model.rvl\n:StartDate"));
}

class ModelFilesRead : public RealEngine {
 protected:
  // A copy of the fixture changed by `build` before it is opened.
  std::string open_built(const std::string& name, const std::function<void(const fs::path&)>& build) {
    const fs::path folder = tmp_.path() / "models" / name;
    fs::create_directories(folder.parent_path());
    fs::copy(*fixtures_dir() / "raven-models" / "Salmon_HBV", folder, fs::copy_options::recursive);
    build(folder);
    opened_ = server_->post_json("/api/projects/open-folder", json::write_compact(object{{"path", folder.string()}}));
    EXPECT_EQ(opened_.status, 201) << opened_.body;
    return opened_.status == 201 ? str(opened_.json(), "id") : std::string();
  }
  // After a pause, so that the file's time is later than the run's.
  // `name` from the model folder, or a whole path.
  void edit_later(const std::string& project, const std::string& name) const {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const fs::path file = model_dir(project) / name;
    files::atomic_write(file, read_all(file) + "# edited after the run\n");
  }
  object run_state(const std::string& project) const {
    auto r = server_->get("/api/models/" + project + "/run-state");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? r.json().as_object() : object{};
  }
  std::vector<std::string> changed_files(const std::string& project) const {
    std::vector<std::string> out;
    const object state = run_state(project);
    for (const auto& f : state.at("changed_files").as_array()) out.push_back(str(f.at("name")));
    return out;
  }
  std::string report_run_status(const std::string& project) const {
    auto r = server_->post_json("/api/reporting/preview", R"({"project_id":")" + project + "\"}");
    EXPECT_EQ(r.status, 200) << r.body.substr(0, 400);
    return r.status == 200 ? str(r.json().at("run_state"), "status") : std::string();
  }
  // A batch of one climate scenario, run to its end with any baseline it starts; answers
  // the baseline it started (null for none).
  json::value batch_baseline(const std::string& project) const {
    object scenario{{"name", "Warmer"}, {"scenario_type", "climate_change"},
                    {"parameters", object{{"temperature_delta", 1}}}, {"base_project_id", project}};
    auto created = server_->post_json("/api/scenarios/create", json::write_compact(scenario));
    EXPECT_EQ(created.status, 200) << created.body;
    if (created.status != 200) return nullptr;
    auto r = server_->post_json("/api/scenarios/batch/create",
                                json::write_compact(object{{"name", "One"},
                                                           {"scenario_ids", boost::json::array{str(created.json(), "id")}}}));
    EXPECT_EQ(r.status, 200) << r.body;
    if (r.status != 200) return nullptr;
    const std::string batch = str(r.json(), "batch_id");
    EXPECT_TRUE(eventually([&] { return !server_->state().scenarios->is_live(batch); }, std::chrono::minutes(3)));
    EXPECT_TRUE(eventually([&] { return !server_->state().execution->busy_with(project); }, std::chrono::minutes(3)));
    return r.json().at("baseline_run");
  }
  std::map<std::string, bool> listed(const std::string& project) const {
    std::map<std::string, bool> out;
    auto r = server_->get("/api/models/" + project + "/files");
    EXPECT_EQ(r.status, 200) << r.body;
    const json::value answer = r.json();
    for (const auto& f : answer.as_array()) out[str(f, "filename")] = f.at("read").as_bool();
    return out;
  }

  HttpResponse opened_;
};

// ---- the main .rvi ----------------------------------------------------------------------------

// The options file sorts before the real .rvi, and an old copy before both: neither is the
// model. With the old copy there are two .rvi files Raven could be started with, and the
// project's answers say which one runs.
TEST_F(ModelFilesRead, TheRealRviRunsNotTheOptionsItRedirectsToNorAnOldCopy) {
  struct Case {
    std::string name;
    bool old_copy;
  };
  const std::string note =
      "The model folder holds 2 .rvi files Raven could be started with (a_old.rvi and raven-hbv-salmon.rvi); the "
      "model runs raven-hbv-salmon.rvi, the one whose files are all there. If that is not the one, choose the primary "
      ".rvi for runs on the model's setup page.";
  for (const Case& c : {Case{"options", false}, Case{"stray", true}}) {
    SCOPED_TRACE(c.name);
    const auto project = open_built(c.name, [&](const fs::path& dir) {
      move_options_out(dir);
      // The .rvi as it was before its options moved, kept under another name.
      if (c.old_copy) fs::copy_file(*fixtures_dir() / "raven-models" / "Salmon_HBV" / kRvi, dir / "a_old.rvi");
    });
    EXPECT_EQ(str(opened_.json(), "primary_rvi"), kRvi);
    const auto path = server_->get("/api/projects/" + project + "/model-path").json().as_object();
    if (c.old_copy) {
      EXPECT_EQ(str(opened_.json(), "main_rvi_note"), note);
      EXPECT_EQ(str(path, "main_rvi_note"), note);
    } else {
      EXPECT_FALSE(opened_.json().as_object().contains("main_rvi_note")) << opened_.body;
      EXPECT_FALSE(path.contains("main_rvi_note"));
    }
    completed_run(project);
    EXPECT_EQ(raven_errors(output_dir(project)), std::vector<std::string>{});
    EXPECT_EQ(diagnostics(output_dir(project)).size(), 1u);
  }
}

// Raven 4.12 follows a redirect of the .rvi's options only in the .rvi itself: one in the
// options file stops it with "Cannot find file more_options.rvi", though the file is there.
// The pre-run checks say so, naming the line, and a run forced past them fails as Raven does.
TEST_F(ModelFilesRead, AnOptionsFileThatRedirectsAgainIsNamedBeforeRavenStopsAtIt) {
  const auto project = open_built("options twice", [](const fs::path& dir) {
    move_options_out(dir);
    fs::rename(dir / "extra_options.rvi", dir / "more_options.rvi");
    files::atomic_write(dir / "extra_options.rvi", ":RedirectToFile more_options.rvi\n");
  });
  auto validated = server_->post_json("/api/diagnostics/validate", json::write_compact(object{{"project_id", project}}));
  ASSERT_EQ(validated.status, 200) << validated.body;
  const std::string sentence =
      "Raven cannot read more_options.rvi, named by :RedirectToFile on line 1 of extra_options.rvi: it follows a "
      ":RedirectToFile of the .rvi's options only in the .rvi itself, and stops with \"Cannot find file "
      "more_options.rvi\". Name the file from the .rvi.";
  EXPECT_NE(validated.body.find(boost::json::serialize(boost::json::value(sentence))), std::string::npos) << validated.body;

  auto forced = server_->post_json("/api/execution", start_body(project, *real_raven().path, ",\"force\":true"));
  ASSERT_EQ(forced.status, 200) << forced.body;
  const auto ended = wait_run_end(*server_, id_of(forced.json().as_object()));
  EXPECT_EQ(ended.at("status"), "failed");
  // Raven says it on its standard error only, which the run's error quotes.
  EXPECT_NE(json::write_compact(ended).find("Cannot find file more_options.rvi"), std::string::npos)
      << json::write_compact(ended);
}

// ---- staleness ------------------------------------------------------------------------------

// After a run, an old file no file names changes nothing; the redirected forcing file, the
// .rvl the .rvi names, the options file and the observations read from outside make the
// results stale, for the server's answer, the report and a
// batch, which then runs its baseline.
TEST_F(ModelFilesRead, ResultsAreStaleAfterAnEditOfAnyFileTheModelReadsAndOnlyThen) {
  // The observed flows kept in a folder of the basin's data, far from the model.
  const fs::path flows = tmp_.path() / "basin-data" / "flows.rvt";
  const auto project = open_built("stale", [&](const fs::path& dir) {
    move_options_out(dir);
    name_a_lake_file(dir);
    fs::copy_file(dir / kRvp, dir / "old_salmon.rvp");
    fs::create_directories(flows.parent_path());
    fs::rename(dir / kQobs, flows);
    files::atomic_write(dir / kRvt, replaced(read_all(dir / kRvt), kQobs, flows.string()));
  });
  completed_run(project);
  EXPECT_EQ(str(run_state(project), "status"), "current");

  edit_later(project, "old_salmon.rvp");
  EXPECT_EQ(str(run_state(project), "status"), "current");
  EXPECT_EQ(report_run_status(project), "current");

  struct Case {
    std::string file;
  };
  for (const Case& c : {Case{kMeteo}, Case{"model.rvl"}, Case{"extra_options.rvi"}, Case{flows.string()}}) {
    SCOPED_TRACE(c.file);
    edit_later(project, c.file);
    EXPECT_EQ(str(run_state(project), "status"), "stale");
    EXPECT_EQ(changed_files(project), std::vector<std::string>{c.file});
    EXPECT_EQ(report_run_status(project), "stale");
    const json::value baseline = batch_baseline(project);
    ASSERT_TRUE(baseline.is_object()) << json::write_compact(baseline);
    EXPECT_EQ(baseline.at("reason"), "stale");
    auto record = server_->get("/api/execution/" + str(baseline, "execution_id"));
    EXPECT_EQ(str(record.json(), "status"), "completed") << record.body;
    // The baseline's run is of the files as they are now.
    EXPECT_EQ(str(run_state(project), "status"), "current");
  }
}

// ---- the editor's list ------------------------------------------------------------------------

TEST_F(ModelFilesRead, TheEditorListsEveryFileTheModelReadsAndMarksTheOthers) {
  const fs::path shared = tmp_.path() / "shared";
  const auto project = open_built("listed", [&](const fs::path& dir) {
    move_options_out(dir);
    name_a_lake_file(dir);
    // The lake file kept with other models, linked into the folder.
    fs::create_directories(shared);
    fs::rename(dir / "model.rvl", shared / "lakes.rvl");
    fs::create_symlink(shared / "lakes.rvl", dir / "model.rvl");
    fs::copy_file(dir / kRvp, dir / "old_salmon.rvp");
    fs::copy_file(dir / kRvi, dir / "a_old.rvi");
  });
  EXPECT_EQ(listed(project), (std::map<std::string, bool>{{"a_old.rvi", false},
                                                          {"extra_options.rvi", true},
                                                          {"model.rvl", true},
                                                          {"old_salmon.rvp", false},
                                                          {"raven-hbv-salmon.rvc", true},
                                                          {"raven-hbv-salmon.rvh", true},
                                                          {kRvi, true},
                                                          {kRvp, true},
                                                          {kRvt, true},
                                                          {kMeteo, true},
                                                          {kQobs, true}}));
}

// The observed flow and the forcing lie in data_obs/: the editor lists, opens and saves them
// by their path from the model folder, each save from the version it was opened at, and
// refuses a name that leaves the folder or a folder that links out of it.
TEST_F(ModelFilesRead, TheEditorOpensAndSavesTheFilesTheModelReadsInItsFolders) {
  const auto project = open_built("in folders", [](const fs::path& dir) {
    files::atomic_write(dir / "data_obs" / "old_flow.rvt", "# named by no file\n");
  });
  const auto list = listed(project);
  EXPECT_EQ(list.at(kQobs), true);
  EXPECT_EQ(list.at(kMeteo), true);
  EXPECT_FALSE(list.contains("data_obs/old_flow.rvt"));
  EXPECT_FALSE(list.contains("Salmon-River-Near-Prince-George_Qobs_daily.rvt"));

  const std::string url = "/api/models/" + project + "/files/data_obs%2FSalmon-River-Near-Prince-George_Qobs_daily.rvt";
  const fs::path qobs = model_dir(project) / kQobs;
  const std::string original = read_all(qobs);
  auto opened = server_->get(url);
  ASSERT_EQ(opened.status, 200) << opened.body.substr(0, 300);
  EXPECT_EQ(str(opened.json(), "filename"), kQobs);
  EXPECT_EQ(str(opened.json(), "content"), original);
  const std::string version = str(opened.json(), "version");
  EXPECT_EQ(opened.header("ETag"), "\"" + version + "\"");

  const std::string edited = original + "# checked by hand\n";
  const Headers from_opened{{"If-Match", "\"" + version + "\""}};
  auto saved = server_->request("POST", url, json::write_compact(object{{"content", edited}}), "application/json",
                                from_opened);
  ASSERT_EQ(saved.status, 200) << saved.body.substr(0, 300);
  EXPECT_EQ(str(saved.json(), "filename"), kQobs);
  EXPECT_EQ(read_all(qobs), edited);
  EXPECT_EQ(saved.header("ETag"), "\"" + str(saved.json(), "version") + "\"");
  EXPECT_FALSE(fs::exists(model_dir(project) / "Salmon-River-Near-Prince-George_Qobs_daily.rvt"));
  // Another tab still holds the version it opened: its save is refused and changes nothing.
  auto stale = server_->request("POST", url, json::write_compact(object{{"content", original + "# stale tab\n"}}),
                                "application/json", from_opened);
  EXPECT_EQ(stale.status, 409) << stale.body;
  EXPECT_EQ(str(stale.json().at("detail"), "code"), "version_conflict");
  EXPECT_EQ(read_all(qobs), edited);

  // Names that leave the folder are refused on every road, never cut to their last part.
  const fs::path outside = tmp_.path() / "outside";
  fs::create_directories(outside);
  files::atomic_write(outside / "flow.rvt", "kept\n");
  const std::string files = "/api/models/" + project + "/files/";
  for (const std::string name : {"data_obs%2F..%2F..%2Foutside%2Fflow.rvt", "%2Fetc%2Fpasswd"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(server_->get(files + name).status, 400);
    EXPECT_EQ(server_->post_json(files + name, R"({"content":"x\n"})").status, 400);
    EXPECT_EQ(server_->del(files + name).status, 400);
  }
  // A folder linked out of the model folder: its files are the other folder's.
  fs::create_directory_symlink(outside, model_dir(project) / "shared");
  const std::string linked = files + "shared%2Fflow.rvt";
  auto read_linked = server_->get(linked);
  EXPECT_EQ(read_linked.status, 409) << read_linked.body;
  EXPECT_EQ(str(read_linked.json().at("detail"), "code"), "outside_link");
  EXPECT_EQ(server_->get(linked + "?open_outside=true").status, 200);
  auto write_linked = server_->post_json(linked, R"({"content":"replaced\n"})");
  EXPECT_EQ(write_linked.status, 409) << write_linked.body;
  EXPECT_EQ(str(write_linked.json().at("detail"), "code"), "outside_link");
  auto delete_linked = server_->del(linked);
  EXPECT_EQ(delete_linked.status, 409) << delete_linked.body;
  EXPECT_EQ(read_all(outside / "flow.rvt"), "kept\n");
}

// ---- validating one file ----------------------------------------------------------------------

// What stops Raven in a file is what validating it says, as the pre-run checks do.
TEST_F(ModelFilesRead, ValidatingAFileSaysWhatThePreRunChecksFindInIt) {
  struct Case {
    std::string name;
    std::string file;
    std::function<std::string(const std::string&)> change;
    std::string error;  // the start of the one error
  };
  const std::vector<Case> cases = {
      {"byte-order mark", kRvp, [](const std::string& t) { return "\xEF\xBB\xBF" + t; },
       "raven-hbv-salmon.rvp starts with a UTF-8 byte-order mark"},
      {"backslash", kRvt,
       [](const std::string& t) {
         return replaced(t, kMeteoRedirect, ":RedirectToFile data_obs\\Salmon-River-Near-Prince-George_meteo_daily.rvt");
       },
       "Raven on Linux cannot open data_obs\\Salmon-River-Near-Prince-George_meteo_daily.rvt"},
      {"system file", kRvt, [](const std::string& t) { return replaced(t, kMeteoRedirect, ":RedirectToFile /etc/passwd"); },
       "/etc/passwd lies outside the model folder and the folders beside it, and Raven cannot read it: its first "
       "line is no Raven command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto project = open_built("validate-" + std::to_string(&c - cases.data()), [&](const fs::path& dir) {
      files::atomic_write(dir / c.file, c.change(read_all(dir / c.file)));
    });
    auto r = server_->request("POST", "/api/models/" + project + "/validate/" + c.file);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json().at("valid"), false) << r.body;
    ASSERT_FALSE(r.json().at("errors").as_array().empty()) << r.body;
    EXPECT_EQ(str(r.json().at("errors").at(0), "message").find(c.error), 0u) << r.body;
    EXPECT_EQ(str(r.json().at("errors").at(0), "file"), c.file) << r.body;
  }
  // A file the model reads that stops nothing is valid.
  const auto sound = open_built("sound", [](const fs::path&) {});
  EXPECT_EQ(server_->request("POST", "/api/models/" + sound + "/validate/" + kRvt).body,
            std::string(R"({"filename":")") + kRvt + R"(","valid":true,"warnings":[],"errors":[]})");
}

}  // namespace
}  // namespace tolvane::testing
