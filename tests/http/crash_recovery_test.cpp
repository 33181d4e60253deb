// What a server killed part way through a change leaves for the next start: the kill point is
// chosen through TOLVANE_FILE_FAULT (the file environment's fault hook), not by timing. Each
// server runs in a child process of its own (this process starts none, so that it can fork),
// the first killed, the second started on the same store to finish what the first left.
#include "run_support.hpp"
#include "support/sample_exports.hpp"
#include "support/folder_contents.hpp"

#include "core/atomic_write.hpp"
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <map>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kClimate = R"({"temperature_delta":2,"precipitation_factor":1.1,"pet_factor":0.9})";

// Runs `body` in a child process; its wait status. The child ends with 0 after the body.
int in_child(const std::function<void()>& body) {
  ::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    std::_Exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

bool killed(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

ServerConfig on_store(const fs::path& store, std::optional<std::string> fault = std::nullopt) {
  ServerConfig config;
  config.env = {{"RAVEN_PROJECT_STORE_DIR", store.string()}, {"TOLVANE_FILE_FAULT", std::move(fault)}};
  return config;
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
std::string read_text(const fs::path& path) { return files::try_read_file(path).value_or(""); }

// A copy of the Salmon model opened as a project with one climate scenario; the ids go to
// files in `out` (project, scenario).
void make_project_and_scenario(const fs::path& store, const fs::path& models, const fs::path& out) {
  TestServer server(on_store(store));
  const auto project = open_model(server, models, "Salmon_HBV", "Salmon");
  boost::json::object body{{"name", "Warm"},
                           {"scenario_type", "climate_change"},
                           {"parameters", json::parse(kClimate)},
                           {"base_project_id", project}};
  auto r = server.post_json("/api/scenarios/create", json::write_compact(body));
  if (r.status != 200) std::_Exit(2);
  write_text(out / "project", project);
  write_text(out / "scenario", std::string(r.json().at("id").as_string()));
}

class CrashRecovery : public ::testing::Test {
 protected:
  void SetUp() override { TOLVANE_REQUIRE_FIXTURES(); }
  TempDir tmp_;
};

// The model's files after the apply, from one that ran to its end.
std::map<std::string, std::string> applied_model(const fs::path& root) {
  const fs::path store = root / "store", models = root / "models";
  fs::create_directories(store);
  const int status = in_child([&] {
    make_project_and_scenario(store, models, root);
    TestServer server(on_store(store));
    if (server.request("POST", "/api/scenarios/" + read_text(root / "scenario") + "/apply").status != 200)
      std::_Exit(3);
  });
  EXPECT_EQ(status, 0);
  return files_under(models / "Salmon");
}

TEST_F(CrashRecovery, AnApplyKilledAtAnyStepLeavesTheModelWhollyOldOrWhollyNew) {
  const auto after = applied_model(tmp_.path() / "reference");
  struct Case {
    const char* fault;
    bool completed;   // the next start finishes the change
    bool activity;    // and says so in the project's activity
  };
  // An apply copies the originals into its backup folder, writes its record, stages the new
  // files beside their targets (the scenario's record among them), marks the record ready,
  // renames the staged files onto their targets and removes the record.
  const std::vector<Case> cases{
      {"kill copy 1 /backups/", false, false},
      {"kill write 1 /changes/", false, false},
      {"cut write 2 /models/Salmon/", false, true},
      {"kill write 2 /changes/", false, true},
      {"kill rename 1 /models/Salmon/", true, true},
      {"kill rename 2 /models/Salmon/", true, true},
      {"kill rename 1 scenario.json", true, true},
      {"kill remove 1 /changes/", true, true},
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const auto& c = cases[n];
    SCOPED_TRACE(c.fault);
    const fs::path root = tmp_.path() / std::to_string(n), store = root / "store", models = root / "models";
    fs::create_directories(store);
    ASSERT_EQ(in_child([&] { make_project_and_scenario(store, models, root); }), 0);
    const auto before = files_under(models / "Salmon");
    ASSERT_NE(before, after);
    const std::string scenario = read_text(root / "scenario"), project = read_text(root / "project");

    const int status = in_child([&] {
      TestServer server(on_store(store, c.fault));
      server.request("POST", "/api/scenarios/" + scenario + "/apply");
      std::_Exit(4);  // the fault never came
    });
    ASSERT_TRUE(killed(status)) << "exit status " << status;

    ASSERT_EQ(in_child([&] {
                TestServer server(on_store(store));
                write_text(root / "status",
                           std::string(server.get("/api/scenarios/" + scenario).json().at("status").as_string()));
                write_text(root / "activity", server.get("/api/projects/" + project + "/activity").body);
              }),
              0);
    const auto now = files_under(models / "Salmon");
    EXPECT_EQ(now, c.completed ? after : before);
    EXPECT_EQ(read_text(root / "status"), c.completed ? "applied" : "draft");
    const auto activity = json::parse(read_text(root / "activity")).at("activity").as_array();
    if (!c.activity) {
      EXPECT_TRUE(activity.empty()) << read_text(root / "activity");
      continue;
    }
    ASSERT_EQ(activity.size(), 1u) << read_text(root / "activity");
    const std::string line(activity[0].at("text").as_string());
    EXPECT_EQ(line, c.completed ? "Tolvane was stopped while applying the scenario “Warm”; the change was "
                                  "completed at the next start (3 files)."
                                : "Tolvane was stopped while applying the scenario “Warm”; at the next start "
                                  "every file was put back as it was before the change.");
    // Nothing of the change is left beside the files or in the state folder.
    for (const auto& [name, bytes] : files_under(store / "registry" / project))
      EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
    EXPECT_TRUE(files_under(store / "registry" / project / "changes").empty());
  }
}

// A template written over the Salmon model, killed at its second file's rename: the next
// start completes it, every file is the template's, and the activity says so.
TEST_F(CrashRecovery, ATemplateKilledPartWayIsCompletedAtTheNextStart) {
  const fs::path store = tmp_.path() / "store", models = tmp_.path() / "models";
  fs::create_directories(store);
  ASSERT_EQ(in_child([&] { make_project_and_scenario(store, models, tmp_.path()); }), 0);
  const std::string project = read_text(tmp_.path() / "project");
  const auto before = files_under(models / "Salmon");
  const int status = in_child([&] {
    TestServer server(on_store(store, "kill rename 2 /models/Salmon/"));
    server.request("POST", "/api/templates/gr4j/apply/" + project);
    std::_Exit(4);
  });
  ASSERT_TRUE(killed(status)) << "exit status " << status;
  ASSERT_EQ(in_child([&] {
              TestServer server(on_store(store));
              write_text(tmp_.path() / "activity", server.get("/api/projects/" + project + "/activity").body);
            }),
            0);
  const auto after = files_under(models / "Salmon");
  EXPECT_NE(after, before);
  // A second apply of the same template changes no file: the first one is whole.
  ASSERT_EQ(in_child([&] {
              TestServer server(on_store(store));
              if (server.request("POST", "/api/templates/gr4j/apply/" + project).status != 200) std::_Exit(3);
            }),
            0);
  auto again = files_under(models / "Salmon");
  EXPECT_EQ(again, after);
  const auto activity = json::parse(read_text(tmp_.path() / "activity")).at("activity").as_array();
  ASSERT_EQ(activity.size(), 1u) << read_text(tmp_.path() / "activity");
  EXPECT_TRUE(std::string(activity[0].at("text").as_string())
                  .starts_with("Tolvane was stopped while writing the model files of the template gr4j; the change "
                               "was completed at the next start"))
      << activity[0];
}

// An upload of two model files, a changed .rvp and a new file, killed at each step of its
// change: after the next start both files are the old ones or both the new ones.
TEST_F(CrashRecovery, AnUploadKilledAtAnyStepLeavesEveryFileOldOrEveryFileNew) {
  const auto upload = [](const TestServer& server, const std::string& project) {
    const std::string form = "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"raven-hbv-salmon.rvp\"\r\n\r\n"
                             "# uploaded\r\n--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"extra.rvt\"\r\n\r\n"
                             "# extra\r\n--B--\r\n";
    return server.request("POST", "/api/models/" + project + "/upload", form, "multipart/form-data; boundary=B");
  };
  // The upload writes its record, stages both files, marks the record ready, renames both
  // onto their names and removes the record.
  const std::pair<const char*, bool> cases[] = {
      {"kill write 1 /changes/", false},         {"kill write 2 /models/Salmon/", false},
      {"kill write 2 /changes/", false},         {"kill rename 1 /models/Salmon/", true},
      {"kill rename 2 /models/Salmon/", true},   {"kill remove 1 /changes/", true},
  };
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    const auto& [fault, completed] = cases[n];
    SCOPED_TRACE(fault);
    const fs::path root = tmp_.path() / std::to_string(n), store = root / "store", models = root / "models";
    fs::create_directories(store);
    ASSERT_EQ(in_child([&] { make_project_and_scenario(store, models, root); }), 0);
    const std::string project = read_text(root / "project");
    auto before = files_under(models / "Salmon");
    auto after = before;
    after["raven-hbv-salmon.rvp"] = "# uploaded";
    after["extra.rvt"] = "# extra";
    const int status = in_child([&] {
      TestServer server(on_store(store, fault));
      upload(server, project);
      std::_Exit(4);  // the fault never came
    });
    ASSERT_TRUE(killed(status)) << "exit status " << status;
    ASSERT_EQ(in_child([&] { TestServer server(on_store(store)); }), 0);
    EXPECT_EQ(files_under(models / "Salmon"), completed ? after : before);
    EXPECT_TRUE(files_under(store / "registry" / project / "changes").empty());
  }
}

// The model's files and main .rvi after a template apply that ran to its end.
std::pair<std::map<std::string, std::string>, std::string> templated_model(const fs::path& root) {
  const fs::path store = root / "store", models = root / "models";
  fs::create_directories(store);
  const int status = in_child([&] {
    make_project_and_scenario(store, models, root);
    TestServer server(on_store(store));
    const std::string project = read_text(root / "project");
    if (server.request("POST", "/api/templates/gr4j/apply/" + project).status != 200) std::_Exit(3);
    write_text(root / "primary", std::string(server.get("/api/projects/" + project).json().at("primary_rvi").as_string()));
  });
  EXPECT_EQ(status, 0);
  return {files_under(models / "Salmon"), read_text(root / "primary")};
}

// A template apply names its main .rvi in the project's record as part of its change:
// killed at any step, the next start leaves the files and the record agreeing, both old or
// both new, so that the next run runs the model the files hold.
TEST_F(CrashRecovery, ATemplateKilledAtAnyStepLeavesItsFilesAndTheMainRviAgreeing) {
  const auto [after, primary_after] = templated_model(tmp_.path() / "reference");
  ASSERT_EQ(primary_after, "model.rvi");
  struct Case {
    const char* fault;
    bool completed;
  };
  // The apply copies the files it replaces into the backups, writes its record, stages the
  // template's files and the project's record, marks the record ready, renames the staged
  // files onto their targets (the project's record last) and removes the record.
  const std::vector<Case> cases{
      {"kill write 1 /changes/", false},
      {"cut write 2 /models/Salmon/", false},
      {"kill write 1 metadata.json", false},
      {"kill write 2 /changes/", false},
      {"kill rename 1 /models/Salmon/", true},
      {"kill rename 3 /models/Salmon/", true},
      {"kill rename 1 metadata.json", true},
      {"kill remove 1 /changes/", true},
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const auto& c = cases[n];
    SCOPED_TRACE(c.fault);
    const fs::path root = tmp_.path() / std::to_string(n), store = root / "store", models = root / "models";
    fs::create_directories(store);
    ASSERT_EQ(in_child([&] { make_project_and_scenario(store, models, root); }), 0);
    const auto before = files_under(models / "Salmon");
    const std::string project = read_text(root / "project");

    const int status = in_child([&] {
      TestServer server(on_store(store, c.fault));
      write_text(root / "primary_before",
                 std::string(server.get("/api/projects/" + project).json().at("primary_rvi").as_string()));
      server.request("POST", "/api/templates/gr4j/apply/" + project);
      std::_Exit(4);  // the fault never came
    });
    ASSERT_TRUE(killed(status)) << "exit status " << status;
    ASSERT_NE(read_text(root / "primary_before"), "model.rvi");

    ASSERT_EQ(in_child([&] {
                TestServer server(on_store(store));
                write_text(root / "primary",
                           std::string(server.get("/api/projects/" + project).json().at("primary_rvi").as_string()));
              }),
              0);
    EXPECT_EQ(files_under(models / "Salmon"), c.completed ? after : before);
    EXPECT_EQ(read_text(root / "primary"), c.completed ? primary_after : read_text(root / "primary_before"));
    for (const auto& [name, bytes] : files_under(store / "registry" / project))
      EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
    EXPECT_TRUE(files_under(store / "registry" / project / "changes").empty());
  }
}

// An observed series prepared as Raven input writes its fragment and wires it into the
// model's .rvt: killed between the two renames, the next start completes both; killed
// before the record was ready, neither is there.
TEST_F(CrashRecovery, AGaugeWiringKilledPartWayIsWhollyDoneOrUndone) {
  for (const auto& [fault, completed] : {std::pair{"kill rename 2 /input/", true}, std::pair{"kill write 2 /changes/", false}}) {
    SCOPED_TRACE(fault);
    TempDir tmp;
    const fs::path store = tmp.path() / "store";
    fs::create_directories(store);
    const int status = in_child([&] {
      TestServer server(on_store(store, std::string(fault)));
      auto r = server.post_json("/api/projects", R"({"name":"Data","model_type":"custom"})");
      if (r.status != 201) std::_Exit(2);
      const std::string id(r.json().at("id").as_string());
      write_text(tmp.path() / "project", id);
      write_text(tmp.path() / "workspace", std::string(r.json().at("workspace_path").as_string()));
      const std::string body = "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"05BB001_daily.csv\"\r\n"
                               "Content-Type: text/csv\r\n\r\n" +
                               std::string(kHydrometricDaily) + "\r\n--b--\r\n";
      server.request("POST", "/api/data/" + id + "/prepare-raven-input", body, "multipart/form-data; boundary=b");
      std::_Exit(4);
    });
    ASSERT_TRUE(killed(status)) << "exit status " << status;
    const std::string project = read_text(tmp.path() / "project");
    const fs::path input = fs::path(read_text(tmp.path() / "workspace")) / "input";
    const std::string rvt_before = read_text(input / "model.rvt");
    ASSERT_EQ(in_child([&] {
                TestServer server(on_store(store));
                write_text(tmp.path() / "activity", server.get("/api/projects/" + project + "/activity").body);
              }),
              0);
    const bool wired = read_text(input / "model.rvt").find("observed_hydrograph_1.rvt") != std::string::npos;
    EXPECT_EQ(wired, completed);
    EXPECT_EQ(fs::exists(input / "observed_hydrograph_1.rvt"), completed);
    if (!completed) {
      EXPECT_EQ(read_text(input / "model.rvt"), rvt_before);
    }
    const auto activity = json::parse(read_text(tmp.path() / "activity")).at("activity").as_array();
    ASSERT_EQ(activity.size(), 1u) << read_text(tmp.path() / "activity");
    EXPECT_NE(std::string(activity[0].at("text").as_string()).find("observed_hydrograph_1.rvt into the model"),
              std::string::npos)
        << activity[0];
    for (const auto& [name, bytes] : files_under(input)) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
  }
}

// Each report format killed half way through its write: after the next start the reports
// folder holds nothing of it and the list shows no report.
TEST_F(CrashRecovery, AReportKilledHalfWayLeavesNothingAfterTheNextStart) {
  const fs::path store = tmp_.path() / "store", models = tmp_.path() / "models";
  fs::create_directories(store);
  ASSERT_EQ(in_child([&] { make_project_and_scenario(store, models, tmp_.path()); }), 0);
  const std::string project = read_text(tmp_.path() / "project");
  const fs::path reports = store / "registry" / project / "reports";
  // The presentation is built in a working folder beside the report and copied onto its
  // name; the other formats are one atomic write.
  for (const auto& [format, fault] : std::vector<std::pair<std::string, std::string>>{
           {"pdf", "cut write 1 /reports/"}, {"docx", "cut write 1 /reports/"}, {"md", "cut write 1 /reports/"},
           {"pptx", "cut copy 1 /reports/"}}) {
    SCOPED_TRACE(format);
    const int status = in_child([&] {
      TestServer server(on_store(store, fault));
      server.post_json("/api/reporting/generate", R"({"project_id":")" + project + R"(","format":")" + format + "\"}");
      std::_Exit(4);
    });
    ASSERT_TRUE(killed(status)) << "exit status " << status;
    EXPECT_FALSE(fs::is_empty(reports)) << "the kill left nothing to tidy";
    ASSERT_EQ(in_child([&] {
                TestServer server(on_store(store));
                write_text(tmp_.path() / "list", server.get("/api/reporting/list?project_id=" + project).body);
              }),
              0);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(reports)) left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.front();
    EXPECT_EQ(json::parse(read_text(tmp_.path() / "list")).at("count"), 0) << read_text(tmp_.path() / "list");
  }
}

// A scenario delete killed after its folder was marked for removal: the next start finishes
// the removal, and the scenario is gone, not half there.
TEST_F(CrashRecovery, ADeleteKilledPartWayIsFinishedAtTheNextStart) {
  const fs::path store = tmp_.path() / "store", models = tmp_.path() / "models";
  fs::create_directories(store);
  ASSERT_EQ(in_child([&] { make_project_and_scenario(store, models, tmp_.path()); }), 0);
  const std::string scenario = read_text(tmp_.path() / "scenario"), project = read_text(tmp_.path() / "project");
  const fs::path scenarios = store / "registry" / project / "scenarios";
  // The folder holds a replacement file, so that a removal has more than the record to do.
  fs::create_directories(scenarios / scenario / "files");
  write_text(scenarios / scenario / "files" / "big.rvt", std::string(1 << 20, 'x'));

  // Killed after the folder took its marked name, before its removal.
  const int status = in_child([&] {
    TestServer server(on_store(store, "kill remove 1 .removing-"));
    server.request("DELETE", "/api/scenarios/" + scenario);
    std::_Exit(4);
  });
  ASSERT_TRUE(killed(status)) << "exit status " << status;
  EXPECT_FALSE(fs::exists(scenarios / scenario));
  EXPECT_FALSE(fs::is_empty(scenarios)) << "the kill left nothing to finish";
  ASSERT_EQ(in_child([&] {
              TestServer server(on_store(store));
              write_text(tmp_.path() / "get", std::to_string(server.get("/api/scenarios/" + scenario).status));
            }),
            0);
  EXPECT_EQ(read_text(tmp_.path() / "get"), "404");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(scenarios)) left.push_back(e.path().filename().string());
  EXPECT_TRUE(left.empty()) << left.front();
}

// A new project on the store, made by a program of its own; its id and workspace go to files
// in `out` ("project", "workspace"). The child's wait status.
int make_new_project(const fs::path& store, const fs::path& out, const std::string& body) {
  return in_child([&] {
    TestServer server(on_store(store));
    auto r = server.post_json("/api/projects", body);
    if (r.status != 201) std::_Exit(2);
    write_text(out / "project", std::string(r.json().at("id").as_string()));
    write_text(out / "workspace", std::string(r.json().at("workspace_path").as_string()));
  });
}

// The editor's save of a model file, stopped or failed at each step of its write: the file
// is the old one or the new one, whole, after the next start, and a failed write is
// answered with what went wrong. The save writes the file (its bytes into a temporary
// beside it, then a rename onto its name) and, for the project's first .rvi, the
// project's record naming it the main one.
TEST(EditorSaveCrash, ASaveStoppedOrFailedAtAnyStepLeavesTheOldFileOrTheNewOneWhole) {
  struct Case {
    const char* fault;
    bool killed;           // the server is killed, else it answers
    bool saved;            // the new file is there after the next start
    const char* answered;  // how a failed write's answer begins
  };
  const std::vector<Case> cases{
      {"kill write 1 model.rvi", true, false, ""},            // before the write
      {"cut write 1 model.rvi", true, false, ""},             // half its bytes in the temporary
      {"kill write 1 metadata.json", true, true, ""},         // written, the record not yet
      {"nospace write 1 model.rvi", false, false, "The disk is full ("},
      {"io write 1 model.rvi", false, false, "Could not write model.rvi: Input/output error. The disk may be failing"},
  };
  const std::string old_text = ":RunName old\n", new_text = ":RunName new\n" + std::string(4000, '#') + "\n";
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const auto& c = cases[n];
    SCOPED_TRACE(c.fault);
    TempDir tmp;
    const fs::path store = tmp.path() / "store";
    fs::create_directories(store);
    // A project whose model folder holds the old file, which no record names yet.
    ASSERT_EQ(make_new_project(store, tmp.path(), R"({"name":"Edited","model_type":"custom"})"), 0);
    const std::string project = read_text(tmp.path() / "project");
    const fs::path model = fs::path(read_text(tmp.path() / "workspace")) / "input";
    write_text(model / "model.rvi", old_text);

    const int status = in_child([&] {
      TestServer server(on_store(store, c.fault));
      auto r = server.post_json("/api/models/" + project + "/files/model.rvi",
                                json::write_compact(boost::json::object{{"content", new_text}}));
      write_text(tmp.path() / "answer", std::to_string(r.status) + " " + r.body);
    });
    if (c.killed) {
      ASSERT_TRUE(killed(status)) << "exit status " << status;
    } else {
      ASSERT_EQ(status, 0);
      const std::string answer = read_text(tmp.path() / "answer");
      EXPECT_TRUE(answer.starts_with("500 ")) << answer;
      const auto body = json::parse(answer.substr(4));
      EXPECT_TRUE(std::string(body.at("detail").as_string()).starts_with(c.answered)) << answer;
    }

    ASSERT_EQ(in_child([&] {
                TestServer server(on_store(store));
                auto r = server.get("/api/models/" + project + "/files/model.rvi");
                write_text(tmp.path() / "read", std::string(r.json().at("content").as_string()));
              }),
              0);
    const std::string expected = c.saved ? new_text : old_text;
    EXPECT_EQ(read_text(model / "model.rvi"), expected);
    EXPECT_EQ(read_text(tmp.path() / "read"), expected);
    // Nothing of the write is left beside the file after the next start.
    for (const auto& e : fs::directory_iterator(model))
      EXPECT_EQ(e.path().filename().string(), "model.rvi") << "left: " << e.path().filename();
  }
}

// ---- new models and project removals, killed or failed at each of their file operations ----

// What a start finds of the store's projects: "{listed} {without model files}".
std::string survey_projects(const TestServer& server) {
  const auto listed = server.get("/api/projects").json().as_array();
  std::size_t without = 0;
  for (const auto& p : listed) {
    const std::string id(p.at("id").as_string());
    const auto where = server.get("/api/projects/" + id + "/model-path");
    if (where.status != 200 || where.json().at("rvi_files").as_array().empty()) ++without;
  }
  return std::to_string(listed.size()) + " " + std::to_string(without);
}

// The store's project folders and records that no listed project owns, as their names.
std::vector<std::string> orphans(const fs::path& store, std::size_t listed) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(store / "registry", ec))
    if (!fs::exists(e.path() / "metadata.json")) out.push_back(e.path().filename().string());
  std::size_t folders = 0;
  for (const auto& e : fs::directory_iterator(store / "projects", ec))
    if (!e.path().filename().string().starts_with(".")) ++folders;
  if (folders != listed) out.push_back(std::to_string(folders) + " project folders");
  return out;
}

// Starts a server on the store, sets the fault once it serves (so that its own start is not
// counted), sends the request and writes "{status} {body}" to `answer`; then, unless the
// fault ended it, the projects it lists. Its wait status.
int faulted_request(const fs::path& store, const std::string& fault, const std::string& method,
                    const std::string& target, const std::string& body, const fs::path& answer) {
  return in_child([&] {
    TestServer server(on_store(store));
    ::setenv("TOLVANE_FILE_FAULT", fault.c_str(), 1);
    auto r = server.request(method, target, body, "application/json");
    ::unsetenv("TOLVANE_FILE_FAULT");
    write_text(answer, std::to_string(r.status) + " " + r.body + "\n" + survey_projects(server));
  });
}

std::string survey_after_restart(const fs::path& store) {
  const int status = in_child([&] {
    TestServer server(on_store(store));
    write_text(store.parent_path() / "survey", survey_projects(server));
  });
  EXPECT_EQ(status, 0);
  return read_text(store.parent_path() / "survey");
}

// A new model from a template, killed at each file operation or failed at it (a full disk,
// an input/output error): after the next start no listed project lacks its model files and
// nothing of a project not made is left; a failure's answer says nothing was changed only
// where that is so.
TEST(NewModelCrash, ANewModelKilledOrFailedAtAnyStepIsListedOnlyWithItsFiles) {
  // The kills first: the first one that never comes gives the number of operations.
  int operations = 0;
  for (const char* action : {"kill", "nospace", "io"}) {
    const bool kill = std::string_view(action) == "kill";
    for (int n = 1; kill ? operations == 0 : n < operations; ++n) {
      SCOPED_TRACE(std::string(action) + " at operation " + std::to_string(n));
      TempDir tmp;
      const fs::path store = tmp.path() / "store";
      fs::create_directories(store);
      const std::string fault = std::string(action) + " any " + std::to_string(n) + " " + store.string() + "/";
      const int status = faulted_request(store, fault, "POST", "/api/projects",
                                         R"({"name":"Fresh","model_type":"GR4J"})", tmp.path() / "answer");
      const std::string answer = read_text(tmp.path() / "answer");
      const std::string line = answer.substr(0, answer.find('\n')), survey = answer.substr(answer.find('\n') + 1);
      bool made = false;
      if (kill && !killed(status)) {
        operations = n;
        made = true;
        EXPECT_TRUE(line.starts_with("201 ")) << line;
      } else if (!kill) {
        ASSERT_EQ(status, 0);
        // A failure that the creation can pass over (the removal of its note) still makes it.
        made = line.starts_with("201 ");
        if (!made) {
          EXPECT_TRUE(line.starts_with("500 ")) << line;
          EXPECT_EQ(survey, "0 0") << "a failed creation left a project: " << line;
        } else {
          EXPECT_EQ(survey, "1 0");
        }
      }
      const std::string after = survey_after_restart(store);
      EXPECT_TRUE(after == "0 0" || after == "1 0") << after << " (listed, without files)";
      if (made) {
        EXPECT_EQ(after, "1 0") << "an answered creation is undone";
      }
      EXPECT_EQ(orphans(store, after.starts_with("1") ? 1 : 0), std::vector<std::string>{});
      if (HasFailure()) return;
    }
  }
}

// A removal with the files, killed at each of its file operations: after the next start the
// project is either listed with all its files or gone with its folder.
TEST(NewModelCrash, ARemovalWithTheFilesKilledAtAnyStepIsWhollyDoneOrNotBegun) {
  bool reached_the_end = false;
  for (int n = 1; !reached_the_end; ++n) {
    SCOPED_TRACE("kill at operation " + std::to_string(n));
    TempDir tmp;
    const fs::path store = tmp.path() / "store";
    fs::create_directories(store);
    ASSERT_EQ(make_new_project(store, tmp.path(), R"({"name":"Doomed","model_type":"GR4J"})"), 0);
    const std::string project = read_text(tmp.path() / "project");
    const fs::path workspace = read_text(tmp.path() / "workspace");
    const auto before = files_under(workspace);
    const std::string fault = "kill any " + std::to_string(n) + " " + store.string() + "/";
    const int status = faulted_request(store, fault, "DELETE", "/api/projects/" + project + "?delete_files=true", "",
                                       tmp.path() / "answer");
    reached_the_end = !killed(status);
    if (reached_the_end) {
      EXPECT_TRUE(read_text(tmp.path() / "answer").starts_with("200 "));
    }

    const std::string after = survey_after_restart(store);
    if (after == "1 0") {
      EXPECT_FALSE(reached_the_end) << "the answered removal left the project";
      EXPECT_EQ(files_under(workspace), before);
    } else {
      EXPECT_EQ(after, "0 0");
      EXPECT_FALSE(fs::exists(workspace)) << "the project is gone, its folder stays";
    }
    EXPECT_EQ(orphans(store, after.starts_with("1") ? 1 : 0), std::vector<std::string>{});
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace tolvane::testing
