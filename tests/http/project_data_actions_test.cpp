// The actions on stored files: the quality check, attaching a series to the model and
// merging forcing files, with their JSON bodies.
#include "support/data_routes.hpp"

#include <cstdio>
#include <mutex>

namespace tolvane::testing {
namespace {

using ActionRoutes = DataRoutes;
using Keys = std::vector<std::string>;

// The 56 kept characters are the exact length of the fixed sentence "Failed to deserialize the
// JSON body into the target type". Whatever the reader adds after it, such as the name of the
// missing field, is cut off, so one expected prefix fits every kind of misfit.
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
  // With no column names in the body the route looks for "timestamp", which a file headed day,q
  // does not have.
  expect_detail(post("/quality-check", R"({"data_file":"flow.csv"})"), 400,
                "Column 'timestamp' not found. Available columns: day, q.");
  expect_detail(post("/quality-check", R"({"data_file":"none.csv"})"), 404, "Data file none.csv not found");
  // The project "ghost" does not exist, so a 400 here instead of a 404 shows that the file name is
  // checked before the project.
  expect_detail(post("/quality-check", R"({"data_file":"../flow.csv"})", "ghost"), 400,
                "Invalid filename: directory components are not allowed.");
}

TEST_F(ActionRoutes, BodiesThatDoNotFitAreRefusedByTheReader) {
  const std::string prefix = "422 Failed to deserialize the JSON body into the target type";
  // In order: the required field missing, null, of the wrong type and given twice, then an array
  // too short to fill the fields by position.
  for (std::string body : {R"({})", R"({"data_file":null})", R"({"data_file":5})",
                           R"({"data_file":"a.csv","data_file":"b.csv"})", R"(["flow.csv"])"})
    EXPECT_EQ(deserialize_refusal(post("/quality-check", body)), prefix) << body;
  EXPECT_NE(post("/quality-check", "{}").body.find("missing field `data_file`"), std::string::npos);
  EXPECT_EQ(server_.request("POST", url("/quality-check"), R"({"data_file":"a.csv"})", "text/plain").status, 415);
  // Text that is not JSON at all gets 400, while well-formed JSON of the wrong shape gets 422.
  EXPECT_EQ(post("/quality-check", "{nope").status, 400);
}

// `days` continuous daily values "timestamp,value" from 2020-01-01.
std::string daily_series(int days, double base) {
  std::string text = "timestamp,value\n";
  // The month is fixed, so `days` must stay at 31 or below to give real dates. daily_series(5, 1)
  // runs from 2020-01-01,1.0 to 2020-01-05,5.0.
  for (int d = 0; d < days; ++d) {
    char line[48];
    std::snprintf(line, sizeof line, "2020-01-%02d,%.1f\n", d + 1, base + d);
    text += line;
  }
  return text;
}

TEST_F(ActionRoutes, AttachWritesOneFragmentIntoTheModelFolder) {
  store_data_file("rain.csv", daily_series(5, 1));
  // Without a role the series counts as forcing, and the target is named after the source:
  // rain.csv becomes rain_forcing.rvt.
  auto forcing = post("/attach-to-model", R"({"source_file":"rain.csv"})");
  ASSERT_EQ(forcing.status, 200) << forcing.body;
  EXPECT_EQ(keys_of(forcing.json()),
            (Keys{"project_id", "source_file", "target_filename", "role", "model_dir", "rvt_role", "message"}));
  EXPECT_EQ(forcing.json().at("rvt_role"), "gauge");
  EXPECT_TRUE(std::filesystem::exists(model_dir() / "rain_forcing.rvt"));

  auto observed = post("/attach-to-model", R"({"source_file":"rain.csv","role":"observation"})");
  ASSERT_EQ(observed.status, 200) << observed.body;
  EXPECT_TRUE(std::filesystem::exists(model_dir() / "observed_rain.rvt"));

  // An array fills source_file, role and target_name by position. A null role is accepted, and the
  // blank in the target name becomes an underscore.
  auto named = post("/attach-to-model", R"(["rain.csv",null,"My Forcing.rvt"])");
  ASSERT_EQ(named.status, 200) << named.body;
  EXPECT_EQ(named.json().at("target_filename"), "My_Forcing.rvt");

  // Counted just before the refused request, so a file it left behind would make the second count
  // larger.
  auto before = std::distance(std::filesystem::directory_iterator(model_dir()), std::filesystem::directory_iterator());
  EXPECT_EQ(post("/attach-to-model", R"({"source_file":"rain.csv","target_name":"MODEL"})").status, 409);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(model_dir()), std::filesystem::directory_iterator()),
            before);
}

// No rain.csv is stored and "ghost" does not exist, yet the answer is about the role, so the role
// is tested before either is looked up. Its spelling is exact: "Forcing" is refused, and an empty
// role is not taken as the default.
TEST_F(ActionRoutes, AttachTestsTheRoleFirst) {
  for (std::string role : {"Forcing", ""})
    for (std::string project : {std::string(), std::string("ghost")})
      expect_detail(post("/attach-to-model", R"({"source_file":"rain.csv","role":")" + role + R"("})", project), 400,
                    "role must be 'forcing' or 'observation'");
}

TEST_F(ActionRoutes, MergeTakesTheFilesThatAreGiven) {
  // All three series start on 2020-01-01 but last 6, 5 and 4 days, so the length of a merge shows
  // which days it kept.
  store_data_file("p.csv", daily_series(6, 0));
  store_data_file("tmax.csv", daily_series(5, 10));
  store_data_file("tmin.csv", daily_series(4, -5));
  auto precip = post("/merge-forcing", R"({"precip_file":"p.csv"})");
  ASSERT_EQ(precip.status, 200) << precip.body;
  EXPECT_EQ(keys_of(precip.json()), (Keys{"project_id", "target_filename", "source_files", "variables", "records",
                                          "start", "end", "role", "rvt_role", "message"}));
  EXPECT_EQ(json::write_compact(precip.json().at("variables")), R"(["PRECIP"])");
  EXPECT_TRUE(std::filesystem::exists(model_dir() / "forcing_data.rvt"));

  // By position these are the precipitation, maximum and minimum files and the target name. The
  // empty first name means no precipitation file, so PRECIP is absent. The 5 and 4 day files share
  // 1 to 4 January, hence 4 records.
  auto temps = post("/merge-forcing", R"(["","tmax.csv","tmin.csv","temps"])");
  ASSERT_EQ(temps.status, 200) << temps.body;
  EXPECT_EQ(json::write_compact(temps.json().at("variables")), R"(["TEMP_MAX","TEMP_MIN"])");
  EXPECT_EQ(temps.json().at("records").to_number<int>(), 4);

  // The key precip_file must be present but may be empty. With no file given at all, the request
  // is refused before the missing project is noticed.
  expect_detail(post("/merge-forcing", R"({"precip_file":"","temp_max_file":null})", "ghost"), 400,
                "The files have no values.");
}

TEST_F(ActionRoutes, WritersBodiesAreReadBeforeTheLock) {
  // This thread holds the lock and also waits for each answer, so a route that locked before
  // reading its body would never reply and the test would hang.
  std::unique_lock writer(*server_.state().write_lock);
  const std::string prefix = "422 Failed to deserialize the JSON body into the target type";
  EXPECT_EQ(deserialize_refusal(post("/attach-to-model", R"({"role":"forcing"})")), prefix);
  // In an object the role and target name may be left out, but an array must have a place for each
  // field.
  EXPECT_EQ(deserialize_refusal(post("/attach-to-model", R"(["rain.csv"])")), prefix);
  EXPECT_EQ(deserialize_refusal(post("/merge-forcing", R"({"temp_max_file":"a.csv"})")), prefix);
  EXPECT_NE(post("/merge-forcing", "{}").body.find("missing field `precip_file`"), std::string::npos);
}

}  // namespace
}  // namespace tolvane::testing
