// Ids far longer than any the program makes, on every route that takes one in its path and
// on the bodies that name others: each is refused as unknown or bad, never a server error.
#include "api/routes/route_table.hpp"
#include "core/json.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::testing {
namespace {

// The pattern with `first` for its first parameter and `id` for the others.
std::string with_ids(std::string pattern, const std::string& first, const std::string& id) {
  bool at_first = true;
  for (auto at = pattern.find("{}"); at != std::string::npos; at = pattern.find("{}", at)) {
    const std::string& put = at_first ? first : id;
    pattern.replace(at, 2, put);
    at += put.size();
    at_first = false;
  }
  return pattern;
}

TEST(LongIds, EveryRouteAnswersWithoutAServerError) {
  TestServer server;
  // A project, so that the lookups that go through every project's folders have one to go through.
  const auto made = server.post_json("/api/projects", R"({"name":"Basin","model_type":"HBV"})");
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string project(made.json().at("id").as_string());
  // And a scenario of it: the scenario lookups then meet a folder of scenarios.
  const auto scenario = server.post_json(
      "/api/scenarios/create",
      json::write_compact(boost::json::object{{"name", "Warm"},
                                              {"scenario_type", "climate_change"},
                                              {"parameters", boost::json::object{{"temperature_delta", 1}}},
                                              {"base_project_id", project}}));
  ASSERT_EQ(scenario.status, 200) << scenario.body;
  for (const std::string& id : {std::string(5000, 'a'), std::string(250, 'b'), std::string("c%01d")}) {
    SCOPED_TRACE(id.size());
    for (const auto& [method, pattern] : api::routes::router().routes()) {
      if (pattern.find("{}") == std::string::npos) continue;
      SCOPED_TRACE(method + " " + pattern);
      const bool body = method == "POST" || method == "PUT";
      for (const std::string& first : {id, project}) {
        const auto r =
            server.request(method, with_ids(pattern, first, id), body ? "{}" : "", body ? "application/json" : "");
        EXPECT_LT(r.status, 500) << (first == id ? "" : "in the project: ") << r.body.substr(0, 300);
      }
    }
    const std::string ids = json::write_compact(boost::json::array{boost::json::value(id), boost::json::value(id)});
    for (const auto& [path, text] : std::vector<std::pair<std::string, std::string>>{
             {"/api/scenarios/combine", R"({"name":"All","scenario_ids":)" + ids + "}"},
             {"/api/scenarios/batch/create", R"({"name":"Big","scenario_ids":)" + ids + "}"},
             {"/api/execution", R"({"project_id":)" + json::write_compact(boost::json::value(id)) + "}"}}) {
      SCOPED_TRACE(path);
      const auto r = server.post_json(path, text);
      EXPECT_GE(r.status, 400) << r.body.substr(0, 300);
      EXPECT_LT(r.status, 500) << r.body.substr(0, 300);
    }
  }
}

}  // namespace
}  // namespace tolvane::testing
