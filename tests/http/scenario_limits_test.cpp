// Requests that could make the program do unbounded work, and scenario values no model can
// use, against the real server: every list is refused past its limit with a sentence
// naming it, before any work; a request line or header over the server's limit is answered
// (414, 431), not reset; a climate change outside what a model can take is refused at
// create and at apply, and no value that is not finite reaches a Raven file.
#include "scenario_analyses_support.hpp"

#include "core/atomic_write.hpp"
#include "services/raven_text/raven_text.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <string>
#include <vector>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using boost::json::array;
using boost::json::object;

std::string detail(const HttpResponse& r) {
  if (r.body.empty() || r.body.front() != '{') return r.body;
  return std::string(r.json().at("detail").as_string());
}

std::string repeated_query(const std::string& key, const std::string& value, std::size_t n) {
  std::string q;
  for (std::size_t i = 0; i < n; ++i) q += (i ? "&" : "") + key + "=" + value + std::to_string(i);
  return q;
}

array ids(std::size_t n) {
  array out;
  for (std::size_t i = 0; i < n; ++i) out.emplace_back("no-such-scenario-" + std::to_string(i));
  return out;
}

std::map<std::string, std::string> files_under(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().lexically_relative(dir).generic_string()] = files::read_file(e.path());
  return out;
}

class RequestLimits : public ScenarioRunsFixture {
 protected:
  HttpResponse compare(const std::string& query) const {
    return server_.request("POST", "/api/scenarios/compare?" + query);
  }
  HttpResponse ensemble(const object& body) const {
    return server_.post_json("/api/scenarios/ensemble-spread", json::write_compact(body));
  }
};

TEST_F(RequestLimits, EveryListPastItsLimitIsRefusedWithTheLimitBeforeAnyWork) {
  struct Case {
    const char* what;
    std::function<HttpResponse()> send;
    std::string sentence;
  };
  array many_levels;
  for (int i = 0; i < 21; ++i) many_levels.emplace_back(0.5 + i * 0.01);
  const std::vector<Case> cases = {
      {"compare ids", [&] { return compare(repeated_query("scenario_ids", "s", 201)); },
       "Compare up to 200 scenarios at a time; this request has 201."},
      {"compare ids as a 67 KB query", [&] { return compare(repeated_query("scenario_ids", std::string(40, 'x'), 1500)); },
       "Compare up to 200 scenarios at a time; this request has 1500."},
      {"compare metrics", [&] { return compare("scenario_ids=a&" + repeated_query("metrics", "M", 21)); },
       "Ask for up to 20 fit metrics at a time; this request has 21."},
      {"ensemble members", [&] { return ensemble({{"project_id", project_}, {"scenario_ids", ids(201)}}); },
       "Take up to 200 scenarios into one ensemble; this request has 201."},
      {"ensemble levels", [&] { return ensemble({{"project_id", project_}, {"confidence_levels", many_levels}}); },
       "Ask for up to 20 different interval levels at a time; this request has 21."},
      {"batch jobs",
       [&] {
         return server_.post_json("/api/scenarios/batch/create",
                                  json::write_compact(object{{"name", "Big"}, {"scenario_ids", ids(5001)}}));
       },
       "Run up to 5000 scenarios in one batch; this request has 5001."},
      {"combined scenarios",
       [&] {
         return server_.post_json("/api/scenarios/combine",
                                  json::write_compact(object{{"name", "All"}, {"scenario_ids", ids(51)}}));
       },
       "Combine up to 50 scenarios at a time; this request has 51."},
      {"stress-grid cells",
       [&] {
         return server_.post_json(
             "/api/scenarios/create",
             json::write_compact(object{
                 {"name", "Grid"},
                 {"scenario_type", "climate_change"},
                 {"base_project_id", project_},
                 {"parameters", json::parse(R"({"stress_grid": {"temperature_deltas": [0,1,2,3,4,5,6,7,8,9],
                                                 "precipitation_factors": [1]}})")}}));
       },
       "A stress test takes up to 9 values on each axis."},
  };
  for (const auto& c : cases) {
    const auto r = c.send();
    EXPECT_EQ(r.status, 400) << c.what << ": " << r.body;
    EXPECT_EQ(detail(r), c.sentence) << c.what;
  }
  // Nothing was made: no batch, no scenario.
  EXPECT_EQ(server_.get("/api/scenarios/batch/list").json().as_array().size(), 0u);
  EXPECT_EQ(server_.get("/api/scenarios/list?project_id=" + project_).json().as_array().size(), 0u);

  // At the limits the requests are taken: ids that find nothing are warnings.
  const auto at_limit = compare(repeated_query("scenario_ids", "s", 200) + "&" + repeated_query("metrics", "M", 20));
  ASSERT_EQ(at_limit.status, 200) << at_limit.body;
  EXPECT_EQ(at_limit.json().at("warnings").as_array().size(), 200u);
}

TEST_F(RequestLimits, EqualEnsembleLevelsAreMergedBeforeTheyCountOrCost) {
  for (const char* name : {"A", "B"}) finish(create_id(name, "parameters", R"({"parameter_values":{"X":1}})"),
                                             hydrographs(3650, seasonal));
  // A 500 KB body of one level: one interval, as one copy of it gives.
  array same(100'000, boost::json::value(0.9));
  const auto merged = ensemble({{"project_id", project_}, {"confidence_levels", same}});
  ASSERT_EQ(merged.status, 200) << merged.body.substr(0, 300);
  const auto answer = merged.json();
  const auto& intervals = answer.at("intervals").as_object();
  ASSERT_EQ(intervals.size(), 1u);
  EXPECT_TRUE(intervals.contains("0.9"));
  EXPECT_EQ(intervals.at("0.9").at("lower").as_array().size(), 3650u);

  // 20 different levels, each many times over, are within the limit.
  array twenty;
  for (int copy = 0; copy < 50; ++copy)
    for (int i = 0; i < 20; ++i) twenty.emplace_back(0.5 + i * 0.02);
  const auto at_limit = ensemble({{"project_id", project_}, {"confidence_levels", twenty}});
  ASSERT_EQ(at_limit.status, 200) << at_limit.body.substr(0, 300);
  EXPECT_EQ(at_limit.json().at("intervals").as_object().size(), 20u);
}

TEST_F(RequestLimits, ARequestLineOrHeaderOverTheLimitIsAnsweredNotReset) {
  const std::string auth = "Authorization: Bearer " + server_.token() + "\r\n";
  const std::string host = "Host: " + server_.host() + "\r\n";
  struct Case {
    const char* what;
    std::string request;
    std::string status_line;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {"a request line of 300 KB", "GET /api/health?x=" + std::string(300 * 1024, 'a') + " HTTP/1.1\r\n" + host + "\r\n",
       "HTTP/1.1 414", "The request's address is longer than the 256 KB this program reads."},
      {"a header field of 300 KB",
       "GET /api/health HTTP/1.1\r\n" + host + "X-Padding: " + std::string(300 * 1024, 'b') + "\r\n\r\n",
       "HTTP/1.1 431", "The request's header fields are larger than the 256 KB this program reads."},
      // Under the server's limit, the comparison's own limit answers first.
      {"a comparison of 1500 ids",
       "POST /api/scenarios/compare?" + repeated_query("scenario_ids", std::string(40, 'x'), 1500) +
           " HTTP/1.1\r\n" + host + auth + "Content-Length: 0\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 400", "Compare up to 200 scenarios at a time; this request has 1500."},
  };
  for (const auto& c : cases) {
    const std::string answer = raw_exchange(server_.port(), c.request);
    EXPECT_TRUE(answer.starts_with(c.status_line)) << c.what << ": " << answer.substr(0, 200);
    EXPECT_NE(answer.find(c.sentence), std::string::npos) << c.what << ": " << answer.substr(0, 400);
  }
  // The server goes on serving.
  EXPECT_EQ(server_.get("/api/health").status, 200);
}

// ---- climate values ------------------------------------------------------------------

class ClimateLimits : public ScenarioRunsFixture {
 protected:
  // The built-in example opened in place from a copy.
  std::string open_example() {
    fs::copy(fs::path(TOLVANE_TESTS_DIR) / ".." / "resources" / "examples" / "simple_lumped_hbv" / "input", model(),
             fs::copy_options::recursive);
    auto r = server_.post_json("/api/projects/open-folder", json::write_compact(object{{"path", model().string()}}));
    EXPECT_EQ(r.status, 201) << r.body;
    return r.status == 201 ? std::string(r.json().at("id").as_string()) : std::string();
  }
  fs::path model() const { return tmp_.path() / "example"; }
  HttpResponse create_climate(const std::string& project, const std::string& parameters) {
    object body{{"name", "Climate"}, {"scenario_type", "climate_change"}, {"parameters", json::parse(parameters)},
                {"base_project_id", project}};
    return server_.post_json("/api/scenarios/create", json::write_compact(body));
  }
};

TEST_F(ClimateLimits, ValuesNoModelCanUseAreRefusedAtCreateWithTheBounds) {
  const std::string temperature = "Temperature changes should be between \u221250 \u00b0C and +50 \u00b0C";
  const std::string precipitation = "Precipitation factors should be between 0 and 10";
  const std::string evaporation = "Evaporation factors should be between 0 and 10";
  struct Case {
    const char* parameters;
    std::string sentence;  // empty: taken
  };
  const std::vector<Case> cases = {
      {R"({"temperature_delta": 1e308})", temperature + " (this scenario asks 1e308)."},
      {R"({"temperature_delta": "-51"})", temperature + " (this scenario asks -51)."},
      {R"({"precipitation_factor": 1e308})", precipitation + " (this scenario asks 1e308)"},
      {R"({"precipitation_factor": -0.5})", precipitation + " (this scenario asks -0.5)"},
      {R"({"pet_factor": 1e308})", evaporation + " (this scenario asks 1e308)."},
      {R"({"pet_factor": -1})", evaporation + " (this scenario asks -1)."},
      {R"({"monthly_precipitation_factor": [1,1,-1,1,1,1,1,1,1,1,1,1]})",
       precipitation + " (this scenario asks -1 in March)"},
      {R"({"monthly_temperature_delta": [0,0,0,0,0,0,0,0,0,0,0,"60"]})", temperature + " (this scenario asks 60 in December)."},
      {R"({"temperature_delta": 50, "precipitation_factor": 10, "pet_factor": 0})", ""},
      {R"({"temperature_delta": -50, "precipitation_factor": 0, "pet_factor": 10})", ""},
      // What can't be read as a number is refused by name, never passed over.
      {R"({"temperature_delta": "warm", "precipitation_factor": "1e999", "pet_factor": 1.1})",
       R"(temperature_delta is "warm", not a number.)"},
      {R"({"precipitation_factor": "1e999", "pet_factor": 1.1})", R"(precipitation_factor is "1e999", not a number.)"},
  };
  for (const auto& c : cases) {
    const auto r = create_climate(project_, c.parameters);
    if (c.sentence.empty()) {
      EXPECT_EQ(r.status, 200) << c.parameters << ": " << r.body;
    } else {
      EXPECT_EQ(r.status, 400) << c.parameters << ": " << r.body;
      EXPECT_TRUE(detail(r).starts_with(c.sentence)) << c.parameters << ": " << detail(r);
    }
  }
  // The update is held to the same bounds.
  const std::string id = std::string(create_climate(project_, R"({"temperature_delta": 1})").json().at("id").as_string());
  const auto update = server_.request("PUT", "/api/scenarios/" + id,
                                      R"({"parameters": {"precipitation_factor": -2}})", "application/json");
  EXPECT_EQ(update.status, 400) << update.body;
  EXPECT_TRUE(detail(update).starts_with(precipitation)) << update.body;
}

TEST_F(ClimateLimits, AStoredValueBeyondTheBoundsIsRefusedAtApplyAndNoFileChanges) {
  const std::string project = open_example();
  const std::string id = std::string(create_climate(project, R"({"temperature_delta": 1})").json().at("id").as_string());
  // A record stored before the bounds held.
  scenarios::Scenario s = scenarios::find(hub().projects(), id);
  s.parameters = json::parse(R"({"temperature_delta": 1e308, "precipitation_factor": 1e308})");
  scenarios::save(hub().projects(), s);
  const auto before = files_under(model());

  const auto r = server_.request("POST", "/api/scenarios/" + id + "/apply");
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_TRUE(detail(r).starts_with("Temperature changes should be between")) << r.body;
  EXPECT_EQ(files_under(model()), before);
  EXPECT_EQ(scenarios::find(hub().projects(), id).status, "draft");
}

TEST_F(ClimateLimits, AChangeWhoseResultIsNotFiniteIsNeverWrittenIntoAModelFile) {
  const std::string project = open_example();
  // A forcing value so large that the largest allowed factor takes it past the largest double.
  const fs::path meteo = model() / "data_obs" / "meteo_daily.rvt";
  std::string text = files::read_file(meteo);
  const std::string first_row = "0.000000 0.740235";
  ASSERT_NE(text.find(first_row), std::string::npos);
  text.replace(text.find(first_row), first_row.size(), "1e308 0.740235");
  files::atomic_write(meteo, text);
  const auto before = files_under(model());

  const auto created = create_climate(project, R"({"precipitation_factor": 10})");
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id = std::string(created.json().at("id").as_string());
  const auto r = server_.request("POST", "/api/scenarios/" + id + "/apply");
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(detail(r), raven_text::kNotFiniteValue);
  const auto after = files_under(model());
  EXPECT_EQ(after, before);
  for (const auto& [name, bytes] : after) EXPECT_EQ(bytes.find("inf"), std::string::npos) << name;
}

}  // namespace
}  // namespace tolvane::testing
