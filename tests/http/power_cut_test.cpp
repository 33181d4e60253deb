// What a power cut leaves of each change that writes several files: the change is cut at
// each of its file operations in turn and just after its answer (every write not yet
// flushed lost, and every entry made since its folder's last flush), the program starts
// again over what the disk kept,
// and every model file is then wholly as before or wholly as after; where the new values
// are on the disk, so is the backup of the old ones.
#include "../unit/model_runner/run_helpers.hpp"
#include "run_support.hpp"
#include "core/file_env.hpp"
#include "services/calibration/session_store.hpp"
#include "services/project_store/project_store.hpp"
#include "support/relay_env.hpp"
#include "support/test_server.hpp"

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRvp = "raven-gr4j-salmon.rvp";

// The regular files under a folder, by their path in it.
std::map<std::string, std::string> files_under(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    out[it->path().lexically_relative(root).string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

// The folder made exactly as `from`.
void copy_over(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// A stored calibration with best values for two of the model's parameters.
calibration::CalibrationSession finished_calibration(const std::string& project) {
  calibration::CalibrationSession s;
  s.calibration_id = "c-best";
  s.project_id = project;
  s.status = "completed";
  s.algorithm = "DDS";
  s.objective_function = "NSE";
  s.engine = "builtin";
  s.max_iterations = 5;
  s.current_iteration = 5;
  s.best_objective = 0.8;
  s.best_parameters = {{"MELT_FACTOR", 4.0}, {"RAINSNOW_TEMP", 1.0}};
  s.created_at = s.updated_at = timefmt::now();
  return s;
}

struct Change {
  const char* name;
  // Made on the first start, before the change.
  std::function<void(TestServer&, const std::string& project)> prepare;
  std::function<HttpResponse(TestServer&, const std::string& project)> make;
  // A backup of each old file must exist wherever its new bytes are on the disk.
  bool backs_up = false;
};

// A scenario of the project, made on the first start; its id goes to `id`.
std::function<void(TestServer&, const std::string&)> make_scenario(std::string& id, const char* type,
                                                                   const char* parameters) {
  return [&id, type, parameters](TestServer& server, const std::string& project) {
    boost::json::object body{{"name", type},
                             {"scenario_type", type},
                             {"parameters", boost::json::parse(parameters)},
                             {"base_project_id", project}};
    const auto made = server.post_json("/api/scenarios/create", boost::json::serialize(body));
    ASSERT_EQ(made.status, 200) << made.body;
    id = std::string(made.json().at("id").as_string());
  };
}

class PowerCutTest : public ::testing::Test {
 protected:
  void SetUp() override { TOLVANE_REQUIRE_FIXTURES(); }

  ServerConfig config(std::shared_ptr<files::Env> env = nullptr) const { return store_at(store_, std::move(env)); }
  // The store and model as they are before the change, kept aside.
  void lay_out(const Change& change) {
    root_ = tmp_.path() / std::to_string(++changes_);
    store_ = root_ / "store", model_ = root_ / "models" / "salmon";
    fs::create_directories(store_);
    TestServer first(config());
    project_ = open_model(first, root_ / "models", "Salmon_GR4J", "salmon");
    if (change.prepare) change.prepare(first, project_);
    copy_over(store_, root_ / "kept-store");
    copy_over(model_, root_ / "kept-model");
  }
  void back_to_before() const {
    copy_over(root_ / "kept-store", store_);
    copy_over(root_ / "kept-model", model_);
  }
  // The backups of the project's files, by their bytes.
  std::vector<std::string> backups() const {
    project_store::ProjectStore store(store_);
    std::vector<std::string> out;
    for (const auto& [name, bytes] : files_under(store.backups_dir(project_))) out.push_back(bytes);
    return out;
  }

  TempDir tmp_;
  int changes_ = 0;
  fs::path root_, store_, model_;
  std::string project_;
};

TEST_F(PowerCutTest, EveryModelFileWhollyOldOrWhollyNewAfterTheNextStart) {
  std::string climate, parameters;
  const auto apply = [](const std::string& scenario) {
    return [&scenario](TestServer& server, const std::string&) {
      return server.request("POST", "/api/scenarios/" + scenario + "/apply");
    };
  };
  const std::vector<Change> changes = {
      {"calibration apply",
       [](TestServer& server, const std::string& project) {
         calibration::persist(*server.state().projects, finished_calibration(project));
       },
       [](TestServer& server, const std::string&) { return server.post_json("/api/calibration/c-best/apply", "{}"); },
       true},
      {"editor save", nullptr,
       [](TestServer& server, const std::string& project) {
         return server.post_json("/api/models/" + project + "/files/" + kRvp,
                                 R"({"content":":GlobalParameter RAINSNOW_TEMP 2\n"})");
       }},
      {"template apply", nullptr,
       [](TestServer& server, const std::string& project) {
         return server.request("POST", "/api/templates/hmets/apply/" + project);
       }},
      {"climate scenario apply",
       make_scenario(climate, "climate_change", R"({"temperature_delta":2,"precipitation_factor":1.1})"),
       apply(climate), true},
      {"parameter scenario apply",
       make_scenario(parameters, "parameters", R"({"parameter_values":{"RAINSNOW_TEMP":0.5}})"), apply(parameters),
       true},
      {"data import into the model",
       [](TestServer& server, const std::string& project) {
         const fs::path data = server.state().projects->workspace(project) / "data";
         fs::create_directories(data);
         std::ofstream(data / "rain.csv", std::ios::binary)
             << "timestamp,value\n2020-01-01,1.5\n2020-01-02,0\n2020-01-03,4.25\n";
       },
       [](TestServer& server, const std::string& project) {
         return server.post_json("/api/data/" + project + "/attach-to-model", R"({"source_file":"rain.csv"})");
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    lay_out(change);
    const auto old_files = files_under(model_);
    {
      TestServer server(config());
      const auto done = change.make(server, project_);
      ASSERT_EQ(done.status, 200) << done.body;
    }
    const auto new_files = files_under(model_);
    ASSERT_NE(new_files, old_files);

    bool cut_before_the_end = true;
    for (int at = 1; cut_before_the_end; ++at) {
      SCOPED_TRACE("cut at operation " + std::to_string(at));
      back_to_before();
      auto relay = std::make_shared<RelayEnv>();
      auto cut = std::make_shared<files::FaultPlanEnv>("powercut any " + std::to_string(at));
      {
        TestServer server(config(relay));
        cut->watch(store_);
        cut->watch(model_);
        Relaying during(*relay, cut);
        (void)change.make(server, project_);
      }
      // Past the change's last operation: the cut comes just after its answer.
      cut_before_the_end = cut->cut_came();
      if (!cut_before_the_end) cut->cut_power();
      cut->restore_after_cut();
      { TestServer next(config()); }  // the next start, which finishes or undoes the change

      const auto after = files_under(model_);
      std::set<std::string> names;
      for (const auto* files : {&old_files, &new_files, &after})
        for (const auto& [name, bytes] : *files) names.insert(name);
      for (const auto& name : names) {
        const auto kept = after.find(name), was = old_files.find(name), will = new_files.find(name);
        const bool as_before = kept == after.end() ? was == old_files.end() : was != old_files.end() && was->second == kept->second;
        const bool as_after = kept == after.end() ? will == new_files.end() : will != new_files.end() && will->second == kept->second;
        EXPECT_TRUE(as_before || as_after) << name;
      }
      const auto saved = change.backs_up ? backups() : std::vector<std::string>{};
      for (const auto& [name, bytes] : change.backs_up ? old_files : std::map<std::string, std::string>{}) {
        const auto kept = after.find(name), will = new_files.find(name);
        if (will == new_files.end() || will->second == bytes || kept == after.end() || kept->second != will->second)
          continue;
        EXPECT_NE(std::find(saved.begin(), saved.end(), bytes), saved.end())
            << name << ": the new values are on the disk without a backup of the old";
      }
      if (HasFailure()) return;
    }
  }
}

// A new project after a power cut at each operation of its creation, and just after its
// answer: absent from the list, or listed with every file a whole creation writes.
TEST(PowerCutNewProject, AListedProjectHasAllItsFiles) {
  TOLVANE_REQUIRE_FIXTURES();
  struct Creation {
    const char* name;
    const char* path;
    const char* body;
  };
  const std::vector<Creation> creations = {
      {"example open", "/api/projects/examples/simple-lumped-hbv/open", ""},
      {"template creation", "/api/projects", R"({"name":"Template HBV","model_type":"HBV"})"},
  };
  TempDir tmp;
  int runs = 0;
  for (const Creation& creation : creations) {
    SCOPED_TRACE(creation.name);
    const auto make = [&](TestServer& server) {
      return *creation.body ? server.post_json(creation.path, creation.body) : server.request("POST", creation.path);
    };
    // What a whole creation leaves in the project's model folder.
    std::map<std::string, std::string> whole;
    {
      const fs::path store = tmp.path() / std::to_string(++runs);
      TestServer server(store_at(store));
      const auto made = make(server);
      ASSERT_EQ(made.status, 201) << made.body;
      whole = files_under(server.state().projects->model_dir(std::string(made.json().at("id").as_string())));
      ASSERT_FALSE(whole.empty());
    }
    bool cut_before_the_end = true;
    for (int at = 1; cut_before_the_end; ++at) {
      SCOPED_TRACE("cut at operation " + std::to_string(at));
      const fs::path store = tmp.path() / std::to_string(++runs);
      auto relay = std::make_shared<RelayEnv>();
      auto cut = std::make_shared<files::FaultPlanEnv>("powercut any " + std::to_string(at));
      {
        TestServer server(store_at(store, relay));
        cut->watch(store);
        Relaying during(*relay, cut);
        (void)make(server);
      }
      cut_before_the_end = cut->cut_came();
      if (!cut_before_the_end) cut->cut_power();
      cut->restore_after_cut();
      TestServer next(store_at(store));
      const auto listed = next.get("/api/projects");
      ASSERT_EQ(listed.status, 200) << listed.body;
      const auto projects = listed.json();
      for (const auto& p : projects.as_array()) {
        const std::string id(p.at("id").as_string());
        const auto kept = files_under(next.state().projects->model_dir(id));
        EXPECT_TRUE(kept == whole) << "the listed project " << id << " keeps " << kept.size() << " of the "
                                   << whole.size() << " model files, or some of them in part";
      }
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace tolvane::testing
