// A file or record the server may not read is an error that names it, never "not found"
// or an empty list. The server runs as root here, where a permission is never refused: the
// refusal is put in through the file environment, as an unprivileged server meets it.
#include "support/json_fields.hpp"
#include "support/test_server.hpp"

#include "core/file_env.hpp"
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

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

}  // namespace
}  // namespace tolvane::testing
