// A file or record the server may not read is an error that names it, never "not found"
// or an empty list. The server runs as root here, where a permission is never refused: the
// refusal is put in through the file environment, as an unprivileged server meets it.
#include "support/json_fields.hpp"
#include "support/relay_env.hpp"
#include "support/test_server.hpp"

#include "core/file_env.hpp"
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

// Refuses to examine every path that holds `refused` (none while it is empty).
class Refusing : public files::EnvWrapper {
 public:
  void refuse(std::string part) {
    std::lock_guard lock(mutex_);
    refused_ = std::move(part);
  }
  int stat(const fs::path& path, struct ::stat& out) override {
    {
      std::lock_guard lock(mutex_);
      if (!refused_.empty() && path.native().find(refused_) != std::string::npos) return EACCES;
    }
    return files::plain_env()->stat(path, out);
  }

 protected:
  std::shared_ptr<files::Env> target() override { return files::plain_env(); }

 private:
  std::mutex mutex_;
  std::string refused_;
};

TEST(UnreadableFiles, AreErrorsNamingTheFile) {
  auto env = std::make_shared<Refusing>();
  TestServer server({.file_env = env});
  TempDir folders;
  const fs::path model = folders.path() / "basin";
  fs::create_directories(model);
  std::ofstream(model / "basin.rvi") << ":StartDate 2000-01-01 00:00:00\n";
  std::ofstream(model / "basin.rvt") << ":Gauge G\n:EndGauge\n";
  const auto opened = server.post_json("/api/projects/open-folder",
                                       json::write_compact(boost::json::object{{"path", model.string()}}));
  ASSERT_EQ(opened.status, 201) << opened.body;
  const std::string id = str(opened.json(), "id");

  struct Case {
    const char* what;
    std::string refused;  // a part of the path refused
    std::string target;
    std::string file;     // the file the answer names
  };
  const std::vector<Case> cases = {
      {"a model file", "basin.rvt", "/api/models/" + id + "/files/basin.rvt", "basin.rvt"},
      {"the project's record", id + "/metadata.json", "/api/projects/" + id, "metadata.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    env->refuse(c.refused);
    const auto r = server.get(c.target);
    EXPECT_GE(r.status, 500) << r.body;
    const std::string detail = str(r.json(), "detail");
    EXPECT_NE(detail.find(c.file), std::string::npos) << detail;
    EXPECT_NE(detail.find("ermission denied"), std::string::npos) << detail;
    env->refuse("");
  }
  // The list keeps the project it cannot read, with why.
  env->refuse(id + "/metadata.json");
  const auto listed = server.get("/api/projects");
  env->refuse("");
  ASSERT_EQ(listed.status, 200) << listed.body;
  const auto projects = listed.json();
  ASSERT_EQ(projects.as_array().size(), 1u) << listed.body;
  EXPECT_EQ(str(projects.at(0), "id"), id);
  EXPECT_NE(str(projects.at(0), "error").find("metadata.json"), std::string::npos) << listed.body;
}

// The ids of a list answer, each with the error it is listed with ("" for none).
std::vector<std::pair<std::string, std::string>> listed_ids(const TestServer& server, const std::string& target,
                                                            const char* id_key) {
  const auto r = server.get(target);
  EXPECT_EQ(r.status, 200) << r.body;
  std::vector<std::pair<std::string, std::string>> out;
  const auto answer = r.json();
  for (const auto& entry : answer.as_array()) {
    const auto* error = entry.as_object().if_contains("error");
    out.emplace_back(str(entry, id_key), error && error->is_string() ? std::string(error->as_string()) : "");
  }
  return out;
}

// A scenario or batch record that cannot be read, or does not parse, is listed with why,
// the others beside it; the record itself answers 5xx naming the file.
TEST(UnreadableFiles, ScenarioAndBatchRecordsAreListedWithTheirErrors) {
  auto relay = std::make_shared<RelayEnv>();
  TestServer server(relaying(relay));
  const auto created = server.post_json("/api/projects", R"({"name":"Basin"})");
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string project = str(created.json(), "id");
  const auto scenario = [&](const std::string& name) {
    const auto r = server.post_json("/api/scenarios/create", R"({"name": ")" + name +
                                                                 R"(", "scenario_type": "climate_change", "parameters": {"temperature_delta": 1}, "base_project_id": ")" +
                                                                 project + R"("})");
    EXPECT_EQ(r.status, 200) << r.body;
    return str(r.json(), "id");
  };
  const std::string warm = scenario("Warm"), hot = scenario("Hot"), cold = scenario("Cold");
  const fs::path state = server.store() / "registry" / project;
  std::ofstream(state / "scenarios" / cold / "scenario.json") << R"({"id": ")" << cold << R"(", "name": )";
  const auto batch = [&](const std::string& id) {
    std::ofstream(state / "batches" / (id + ".json"))
        << R"({"batch_id": ")" << id << R"(", "project_id": ")" << project
        << R"(", "name": "B", "description": null, "status": "complete", "max_concurrent": 1,)"
        << R"( "created_at": "2025-03-01T09:00:00Z", "start_time": null, "end_time": null, "jobs": []})";
  };
  fs::create_directories(state / "batches");
  batch("batch-kept");
  batch("batch-denied");
  std::ofstream(state / "batches" / "batch-cut.json") << R"({"batch_id": "batch-cut")";

  const auto denied = [&](const std::string& part) {
    return std::make_shared<files::FaultPlanEnv>("denied read 1 " + part);
  };
  {
    Relaying fault(*relay, denied(hot + "/scenario.json"));
    const auto listed = listed_ids(server, "/api/scenarios?project_id=" + project, "id");
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0], std::pair(warm, std::string()));
    std::vector<std::string> unreadable = {listed[1].first, listed[2].first};
    std::sort(unreadable.begin(), unreadable.end());
    std::vector<std::string> expected = {hot, cold};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(unreadable, expected);
    for (std::size_t i = 1; i < 3; ++i) {
      const std::string& error = listed[i].second;
      if (listed[i].first == hot) EXPECT_EQ(error, "Could not read scenario.json: Permission denied. Check the permissions of the file and of its folder.") << error;
      else EXPECT_TRUE(error.starts_with("Corrupt scenario: ")) << error;
    }
  }
  {
    Relaying fault(*relay, denied(hot + "/scenario.json"));
    const auto r = server.get("/api/scenarios/" + hot);
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(str(r.json(), "detail"), "Could not read scenario.json: Permission denied. Check the permissions of the file and of its folder.");
  }
  {
    Relaying fault(*relay, denied("batch-denied.json"));
    auto listed = listed_ids(server, "/api/scenarios/batch/list?project_id=" + project, "batch_id");
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0], std::pair(std::string("batch-kept"), std::string()));
    std::sort(listed.begin() + 1, listed.end());
    EXPECT_EQ(listed[1].first, "batch-cut");
    EXPECT_TRUE(listed[1].second.starts_with("Could not read batch-cut.json: ")) << listed[1].second;
    EXPECT_EQ(listed[2], std::pair(std::string("batch-denied"), std::string("Could not read batch-denied.json: Permission denied. Check the permissions of the file and of its folder.")));
  }
  {
    Relaying fault(*relay, denied("batch-denied.json"));
    const auto r = server.get("/api/scenarios/batch/batch-denied");
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(str(r.json(), "detail"), "Could not read batch-denied.json: Permission denied. Check the permissions of the file and of its folder.");
  }
}

}  // namespace
}  // namespace tolvane::testing
