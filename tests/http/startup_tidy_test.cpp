// What a killed writer leaves behind: the temporary files of the atomic write, in the
// folders the program writes, are gone after the next start; other files stay.
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

void plant(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << "half-written";
}

TEST(StartupTidy, TemporariesOfKilledWritersAreRemovedAtStart) {
  TempDir store;
  fs::path workspace;
  std::string id;
  {
    TestServer first({.env = {{"RAVEN_PROJECT_STORE_DIR", store.path().string()}}});
    auto r = first.post_json("/api/projects", R"({"name":"Tidy","model_type":"custom"})");
    ASSERT_EQ(r.status, 201) << r.body;
    id = std::string(r.json().at("id").as_string());
    workspace = std::string(r.json().at("workspace_path").as_string());
  }
  const fs::path record = store.path() / "registry" / id;
  const std::vector<fs::path> leftovers = {
      record / ".metadata.json.tmp-0a1b2c3d",
      record / "calibrations" / ".0f3e.json.tmp-deadbeef",
      workspace / ".raven-project.json.tmp-12345678",
      workspace / "data" / ".round3.csv.tmp-9abcdef0",
      workspace / "input" / ".model.rvt.tmp-00000000",
      workspace / "output" / ".Hydrographs.csv.tmp-ffffffff",
      store.path() / ".settings.json.tmp-a0a0a0a0",
  };
  // Names of the same look that the atomic write never makes, and the user's own files.
  const std::vector<fs::path> kept = {
      workspace / "data" / "round3.csv.tmp-9abcdef0",  // no leading dot
      workspace / "data" / ".round3.csv.tmp-9ABCDEF0",  // not lower-case hex
      workspace / "data" / ".round3.csv.tmp-9abcdef",   // seven digits
      workspace / "input" / "notes.tmp",
      workspace / "other" / ".x.csv.tmp-12345678",      // a folder the program does not write
  };
  for (const auto& f : leftovers) plant(f);
  for (const auto& f : kept) plant(f);

  TestServer second({.env = {{"RAVEN_PROJECT_STORE_DIR", store.path().string()}}});
  ASSERT_EQ(second.get("/api/projects/" + id).status, 200);
  for (const auto& f : leftovers) EXPECT_FALSE(fs::exists(f)) << f;
  for (const auto& f : kept) EXPECT_TRUE(fs::exists(f)) << f;
}

// The passing names of the other writers: temporaries in a model's subfolders, a
// presentation's working folder and, as earlier versions wrote them, its temporary and
// chart pictures, a scenario output swapped part way, and folders marked for removal.
TEST(StartupTidy, EveryPassingNameOfTheProgramIsTidiedAtStart) {
  TempDir store, models;
  const fs::path model = models.path() / "Basin";
  plant(model / "basin.rvi");
  std::string id;
  {
    TestServer first({.env = {{"RAVEN_PROJECT_STORE_DIR", store.path().string()}}});
    auto r = first.post_json("/api/projects/open-folder", R"({"path":")" + model.string() + R"("})");
    ASSERT_EQ(r.status, 201) << r.body;
    id = std::string(r.json().at("id").as_string());
  }
  const fs::path state = store.path() / "registry" / id;
  const fs::path reports = state / "reports", scenarios = state / "scenarios";
  const std::vector<fs::path> leftovers = {
      model / "data_obs" / ".meteo_daily.rvt.tmp-1a2b3c4d",
      model / "data_obs" / "deeper" / ".x.rvt.tmp-00aa11bb",
      reports / ".basin-report-1a2b3c4d.pptx.tmp",
      reports / ".basin-report-1a2b3c4d.pptx.chart0.png",
      reports / ".basin-report-1a2b3c4d.pptx.chart12.png",
      reports / ".basin-report-1a2b3c4d.pptx.tmp-0f0f0f0f" / "basin-report-1a2b3c4d.pptx",
      reports / ".basin-report-1a2b3c4d.pptx.tmp-0f0f0f0f" / "basin-report-1a2b3c4d.chart0.png",
      scenarios / "s1" / ".output.old-abcdef01" / "Hydrographs.csv",
      scenarios / "s1" / ".output.new-abcdef02" / "Hydrographs.csv",
      scenarios / ".s2.removing-12345678" / "scenario.json",
      model / ".output.removing-87654321" / "run.log",
  };
  const std::vector<fs::path> kept = {
      scenarios / "s1" / "output" / "Hydrographs.csv",
      reports / "basin-report-1a2b3c4d.pptx",
      reports / "basin-report-1a2b3c4d.chart0.png",    // no leading dot
      reports / ".basin.pptx.chartX.png",              // no number
      scenarios / "s3" / ".output.removing-1234567" / "x",  // seven digits
      model / "a" / "b" / "c" / "d" / ".x.rvt.tmp-12345678",  // deeper than a model is copied
  };
  for (const auto& f : leftovers) plant(f);
  for (const auto& f : kept) plant(f);
  // A swap stopped after the output went aside and before the new one took its name: the
  // old output is put back under its name.
  plant(scenarios / "s4" / ".output.old-abcdef03" / "Hydrographs.csv");

  TestServer second({.env = {{"RAVEN_PROJECT_STORE_DIR", store.path().string()}}});
  ASSERT_EQ(second.get("/api/projects/" + id).status, 200);
  for (const auto& f : leftovers) EXPECT_FALSE(fs::exists(f)) << f;
  for (const auto& folder : {reports / ".basin-report-1a2b3c4d.pptx.tmp-0f0f0f0f", scenarios / ".s2.removing-12345678",
                             scenarios / "s1" / ".output.old-abcdef01", scenarios / "s1" / ".output.new-abcdef02"})
    EXPECT_FALSE(fs::exists(folder)) << folder;
  for (const auto& f : kept) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::exists(scenarios / "s4" / "output" / "Hydrographs.csv"));
  EXPECT_FALSE(fs::exists(scenarios / "s4" / ".output.old-abcdef03"));
}

// The process id of a child that has ended and been reaped: no process holds it now.
pid_t ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// A killed program leaves its probe folder in the system temp folder, under its own name or
// the one its removal marks it with; the next start removes those whose process is gone,
// and nothing of a live process or of another name.
TEST(StartupTidy, ProbeFoldersOfEndedProcessesAreRemovedAtStart) {
  TempDir temp;
  const std::string dead = std::to_string(ended_process());
  const std::vector<fs::path> leftovers = {
      temp.path() / ("tolvane-probe-" + dead + "-a1B2c3"), temp.path() / ("tolvane-probe-" + dead + "-zzzzzz"),
      temp.path() / (".tolvane-probe-" + dead + "-b1B2c3.removing-1a2b3c4d")};  // a removal cut short
  const std::vector<fs::path> kept = {
      temp.path() / "tolvane-probe-1-a1B2c3" / "out.txt",                        // a live process
      temp.path() / ("tolvane-probe-" + std::to_string(::getpid()) + "-a1B2c3"),  // this one
      temp.path() / ("tolvane-probe-" + dead + "-a1B2c") / "x",                  // five characters
      temp.path() / ("tolvane-probe-x" + dead + "-a1B2c3") / "x",
      temp.path() / ("other-probe-" + dead + "-a1B2c3") / "x",
      temp.path() / ".tolvane-probe-1-a1B2c3.removing-1a2b3c4d" / "x",                    // a live process
      temp.path() / (".tolvane-probe-" + dead + "-c1B2c3.removing-1a2b3c4") / "x",        // seven characters
  };
  for (const auto& f : leftovers) plant(f / "out.txt");
  for (const auto& f : kept) fs::create_directories(f);
  const fs::path plain_file = temp.path() / ("tolvane-probe-" + dead + "-f1le00");
  plant(plain_file);

  TestServer server({.env = {{"TMPDIR", temp.path().string()}}});
  for (const auto& f : leftovers) EXPECT_FALSE(fs::exists(f)) << f;
  for (const auto& f : kept) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::exists(plain_file));
}

}  // namespace
}  // namespace tolvane::testing
