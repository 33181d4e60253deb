// The actions on stored files: the quality check with its JSON body.
#include "support/data_routes.hpp"

namespace tolvane::testing {
namespace {

using ActionRoutes = DataRoutes;
using Keys = std::vector<std::string>;

std::string deserialize_refusal(const HttpResponse& r) {
  return std::to_string(r.status) + " " + r.body.substr(0, 56);
}

TEST_F(ActionRoutes, QualityCheckReportsOnTheNamedColumns) {
  store_data_file("flow.csv", "day,q\n2020-01-01,1\n2020-01-02,2\n2020-01-05,40\n2020-01-06,2\n");
  auto r = post("/quality-check", R"({"data_file":"flow.csv","timestamp_col":"day","value_col":"q"})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto v = r.json();
  EXPECT_EQ(keys_of(v), (Keys{"project_id", "status", "message", "report"}));
  EXPECT_EQ(v.at("message"), "Quality check complete");
  EXPECT_TRUE(v.at("report").as_object().contains("issues"));
  expect_detail(post("/quality-check", R"({"data_file":"flow.csv"})"), 400,
                "Column 'timestamp' not found. Available columns: day, q.");
  expect_detail(post("/quality-check", R"({"data_file":"none.csv"})"), 404, "Data file none.csv not found");
  expect_detail(post("/quality-check", R"({"data_file":"../flow.csv"})", "ghost"), 400,
                "Invalid filename: directory components are not allowed.");
}

TEST_F(ActionRoutes, BodiesThatDoNotFitAreRefusedByTheReader) {
  const std::string prefix = "422 Failed to deserialize the JSON body into the target type";
  for (std::string body : {R"({})", R"({"data_file":null})", R"({"data_file":5})",
                           R"({"data_file":"a.csv","data_file":"b.csv"})", R"(["flow.csv"])"})
    EXPECT_EQ(deserialize_refusal(post("/quality-check", body)), prefix) << body;
  EXPECT_NE(post("/quality-check", "{}").body.find("missing field `data_file`"), std::string::npos);
  EXPECT_EQ(server_.request("POST", url("/quality-check"), R"({"data_file":"a.csv"})", "text/plain").status, 415);
  EXPECT_EQ(post("/quality-check", "{nope").status, 400);
}

}  // namespace
}  // namespace tolvane::testing
