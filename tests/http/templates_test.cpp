// The template routes and project creation from a model type, against the real server.
#include "core/atomic_write.hpp"
#include "core/json.hpp"
#include "support/json_fields.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

const std::string kWritten = R"(["model.rvi","model.rvp","model.rvh","model.rvt","model.rvc"])";

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  if (fs::exists(dir))
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

void expect_detail(const HttpResponse& r, int status, std::string_view detail) {
  EXPECT_EQ(r.status, status) << r.body;
  EXPECT_EQ(json::write_compact(r.json()), json::write_compact(boost::json::object{{"detail", detail}}));
}

class TemplateRoutes : public ::testing::Test {
 protected:
  TestServer server_;

  boost::json::value create(std::string_view model_type) {
    auto r = server_.post_json("/api/projects", json::write_compact(boost::json::object{{"name", "T"}, {"model_type", model_type}}));
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json();
  }
  static fs::path model_of(const boost::json::value& p) { return fs::path(str(p, "workspace_path")) / "input"; }
};

TEST_F(TemplateRoutes, ListAndReadTemplates) {
  auto wrapped = server_.get("/api/templates/list");
  ASSERT_EQ(wrapped.status, 200);
  auto list = wrapped.json().at("templates");
  EXPECT_EQ(wrapped.json().at("count").as_int64(), 3);
  std::vector<std::string> ids;
  for (const auto& t : list.as_array()) ids.push_back(str(t, "id"));
  EXPECT_EQ(ids, (std::vector<std::string>{"hbv_ec", "gr4j", "hmets"}));
  EXPECT_EQ(server_.get("/api/templates").body, json::write_compact(list));
  EXPECT_EQ(server_.get("/api/models/templates").body, json::write_compact(list));

  auto hbv = server_.get("/api/templates/hbv_ec");
  ASSERT_EQ(hbv.status, 200);
  EXPECT_EQ(hbv.body, json::write_compact(list.as_array()[0]));
  EXPECT_EQ(str(hbv.json(), "name"), "HBV-EC");
  expect_detail(server_.get("/api/templates/HBV_EC"), 404, "Unknown template: HBV_EC");
  expect_detail(server_.get("/api/templates/abc"), 404, "Unknown template: abc");
}

TEST_F(TemplateRoutes, FixedReferenceAnswers) {
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(server_.get("/api/templates/climate-zones").body,
              R"({"zones":["temperate","continental","arid","tropical"]})");
    EXPECT_EQ(server_.get("/api/templates/regional-params").body,
              R"({"parameters":{},"message":"Regional parameter lookup is not enabled in this build"})");
  }
}

TEST_F(TemplateRoutes, CreatingAProjectWithAModelTypeWritesItsModel) {
  auto hbv = create("HBV");
  EXPECT_EQ(str(hbv, "primary_rvi"), "model.rvi");
  EXPECT_EQ(names_in(model_of(hbv)), (std::vector<std::string>{"model.rvc", "model.rvh", "model.rvi", "model.rvp", "model.rvt"}));
  std::string rvi = files::read_file(model_of(hbv) / "model.rvi");
  EXPECT_TRUE(rvi.starts_with("# HBV\n# Raven Model Input File\n"));
  EXPECT_NE(rvi.find("INF_HBV"), std::string::npos);
  auto listed = server_.get("/api/models/" + str(hbv, "id") + "/files").json().as_array();
  EXPECT_EQ(listed.size(), 5u);

  auto hmets = create(" hmets ");
  EXPECT_NE(files::read_file(model_of(hmets) / "model.rvi").find("CONVOL_GAMMA"), std::string::npos);

  auto custom = create("custom");
  EXPECT_FALSE(custom.as_object().contains("primary_rvi"));
  EXPECT_TRUE(names_in(model_of(custom)).empty());
}

TEST_F(TemplateRoutes, ApplyingWritesTheModelAndRecordsItsRvi) {
  auto p = create("custom");
  std::string id = str(p, "id");
  files::atomic_write(model_of(p) / "basin.rvi", ":Duration 5\n");
  server_.put_json("/api/projects/" + id + "/primary-rvi", R"({"primary_rvi":"basin.rvi"})");

  auto r = server_.post_json("/api/templates/apply", json::write_compact(boost::json::object{{"project_id", id}, {"template_id", "gr4j"}}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"written":)" + kWritten + R"(,"template_id":"gr4j"})");
  EXPECT_EQ(str(server_.get("/api/projects/" + id).json(), "primary_rvi"), "model.rvi");
  std::string rvi = files::read_file(model_of(p) / "model.rvi");
  EXPECT_TRUE(rvi.starts_with("# custom\n"));
  EXPECT_NE(rvi.find("BASE_GR4J"), std::string::npos);
  EXPECT_EQ(files::read_file(model_of(p) / "basin.rvi"), ":Duration 5\n");

  // The path route runs the same; what it replaces is backed up first.
  files::atomic_write(model_of(p) / "model.rvp", "my tuned parameters\n");
  auto again = server_.request("POST", "/api/templates/hmets/apply/" + id);
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.body, R"({"written":)" + kWritten + R"(,"template_id":"hmets"})");
  auto backups = names_in(server_.store() / "registry" / id / "backups");
  ASSERT_EQ(backups.size(), 5u);
  auto rvp_backup = std::find_if(backups.begin(), backups.end(), [](const std::string& n) { return n.starts_with("model.rvp."); });
  ASSERT_NE(rvp_backup, backups.end());
  EXPECT_EQ(files::read_file(server_.store() / "registry" / id / "backups" / *rvp_backup), "my tuned parameters\n");
}

TEST_F(TemplateRoutes, ApplyRefusals) {
  auto p = create("custom");
  std::string id = str(p, "id");
  std::string before = server_.get("/api/projects/" + id).body;

  expect_detail(server_.request("POST", "/api/templates/HBV_EC/apply/" + id), 404, "Unknown template: HBV_EC");
  EXPECT_EQ(server_.get("/api/projects/" + id).body, before);
  EXPECT_TRUE(names_in(model_of(p)).empty());

  expect_detail(server_.request("POST", "/api/templates/gr4j/apply/no-such-project"), 404, "Project not found");
  expect_detail(server_.post_json("/api/templates/apply", R"({"project_id":"no-such-project","template_id":"gr4j"})"), 404,
                "Project not found");

  // Bodies: an array of the two ids is read; a shorter one, a missing id or another type is refused.
  EXPECT_EQ(server_.post_json("/api/templates/apply", R"([")" + id + R"(","hbv_ec"])").status, 200);
  EXPECT_EQ(server_.post_json("/api/templates/apply", R"([")" + id + R"("])").status, 422);
  EXPECT_EQ(server_.post_json("/api/templates/apply", R"({"project_id":")" + id + R"("})").status, 422);
  EXPECT_EQ(server_.post_json("/api/templates/apply", R"({"project_id":1,"template_id":"gr4j"})").status, 422);
  EXPECT_EQ(server_.request("POST", "/api/templates/apply", R"({"project_id":"a","template_id":"b"})", "text/plain").status, 415);
}

}  // namespace
}  // namespace tolvane::testing
