/*
 * Sends HTTP requests for the analyses of a project's model run and checks status, JSON fields
 * and, in places, the exact body text. Each test starts with a newly created project; a test that
 * needs results copies a fixture run into the project's output folder before its first request,
 * while the others check the answers for an empty or unknown project. Many expectations compare
 * one route with another instead of with stored numbers, so routes that describe the same run have
 * to agree.
 */
#include "support/test_server.hpp"

#include "core/json.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

// Walked by the fixture-run test and by the unknown-project test, so a name added here must answer
// 200 with a JSON object for the Nith run, 404 for an unknown project and 405 to a POST.
constexpr const char* kRoutes[] = {"flow-duration", "residuals", "monthly-bias",
                                   "water-balance", "integrity", "series-catalog"};

class AnalysisRoutes : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so no server or project carries over
  // from one test to the next.
  TestServer server_;
  std::string id_;
  fs::path workspace_;

  void SetUp() override {
    auto r = server_.post_json("/api/projects", R"({"name":"Analyses"})");
    // A fatal failure in SetUp makes GoogleTest skip the test body, which would otherwise run with
    // an empty id and path.
    ASSERT_EQ(r.status, 201) << r.body;
    id_ = std::string(r.json().at("id").as_string());
    workspace_ = std::string(r.json().at("workspace_path").as_string());
  }

  fs::path output() const { return workspace_ / "output"; }
  std::string url(const std::string& route) const { return "/api/results/" + id_ + "/" + route; }
  // Dereferences fixtures_dir(), so callers put TOLVANE_REQUIRE_FIXTURES first. The copy merges
  // into the folder: files of the same name are replaced, but those left by another run stay.
  void use_run(const std::string& run) const {
    fs::create_directories(output());
    fs::copy(*fixtures_dir() / "raven-output" / run, output(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
};

TEST_F(AnalysisRoutes, EveryAnalysisOfAFixtureRun) {
  TOLVANE_REQUIRE_FIXTURES();
  use_run("Nith");
  for (const char* route : kRoutes) {
    auto r = server_.get(url(route));
    ASSERT_EQ(r.status, 200) << route << " " << r.body;
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_TRUE(r.json().is_object()) << route;
  }
  EXPECT_EQ(server_.get(url("flow-duration")).json().at("single_series"), false);
  EXPECT_EQ(server_.get(url("residuals")).json().at("available"), true);
  EXPECT_EQ(server_.get(url("integrity")).json().at("ready"), true);
  // is_double() is false for null and for a JSON integer, so the final error has to be present as
  // a floating-point number.
  EXPECT_EQ(server_.get(url("water-balance")).json().at("closure").at("mb_error_final").is_double(), true);
  EXPECT_EQ(server_.get(url("monthly-bias")).json().at("pair_id"), "obs-sim-0");
  EXPECT_EQ(server_.get(url("monthly-bias?pair_id=obs-sim-1")).json().at("pair_id"), "obs-sim-1");
  // The curves and residuals of the second gauge are its own.
  for (const char* route : {"flow-duration", "residuals"}) {
    const auto first = server_.get(url(route) + "?pair_id=obs-sim-0").body;
    EXPECT_EQ(first, server_.get(url(route)).body) << route;
    EXPECT_NE(server_.get(url(route) + "?pair_id=obs-sim-1").body, first) << route;
  }
  // The monthly counts of a pair must add up to its number of residuals, which ties the two routes
  // to the same set of aligned rows.
  std::uint64_t paired = 0;
  // Held in a variable because the loop walks an array inside it, which has to outlive the range
  // expression.
  const json::value second = server_.get(url("monthly-bias?pair_id=obs-sim-1")).json();
  for (const auto& month : second.at("months").as_array()) paired += month.at("n").to_number<std::uint64_t>();
  EXPECT_EQ(server_.get(url("residuals?pair_id=obs-sim-1")).json().at("residuals").as_array().size(), paired);
  auto catalog = server_.get(url("series-catalog"));
  // Nith has two observed and two simulated flows, which allow 2 × 2 = 4 pairings.
  EXPECT_EQ(catalog.json().at("pairs").as_array().size(), 4u);
  // The project route answers the same catalogue.
  EXPECT_EQ(server_.get("/api/projects/" + id_ + "/analysis-series").body, catalog.body);
}

// A pair names two series of the answer; aligning those gives its count and the values the
// pair carried when it held its own copies (the alignment of the hydrographs answer).
TEST_F(AnalysisRoutes, CataloguePairsNameTheirSeries) {
  TOLVANE_REQUIRE_FIXTURES();
  for (const char* run : {"Nith", "Salmon_GR4J", "Irondequoit"}) {
    // Clears the previous run first, since use_run would leave its differently named files among
    // the new ones.
    fs::remove_all(output());
    use_run(run);
    auto catalog = server_.get(url("series-catalog")).json();
    auto hydrographs = server_.get(url("hydrographs")).json().as_array();
    const auto& series = catalog.at("series").as_array();
    // Must be fatal: the indices found in the catalogue are used on the hydrographs list below,
    // which relies on equal length and the same order.
    ASSERT_EQ(series.size(), hydrographs.size()) << run;
    // ASSERT macros need a function returning void, so a missing id is recorded as a failure and
    // index 0 lets the loop go on.
    auto position = [&](const json::value& id) {
      for (std::size_t i = 0; i < series.size(); ++i)
        if (series[i].at("id") == id) return i;
      ADD_FAILURE() << run << ": no series " << id;
      return std::size_t{0};
    };
    ASSERT_FALSE(catalog.at("pairs").as_array().empty()) << run;
    for (const auto& p : catalog.at("pairs").as_array()) {
      EXPECT_FALSE(p.as_object().contains("observed_values")) << run;
      std::size_t i = position(p.at("observed_id")), j = position(p.at("simulated_id"));
      auto from_entries = hydrograph_csv::aligned_pairs(series[i], series[j]);
      auto landed = hydrograph_csv::aligned_pairs(hydrographs[i], hydrographs[j]);
      EXPECT_EQ(from_entries.rows.size(), p.at("aligned_count").to_number<std::uint64_t>()) << run << " " << p.at("id");
      EXPECT_EQ(from_entries.timestamps, landed.timestamps) << run;
      EXPECT_EQ(from_entries.observed, landed.observed) << run;
      EXPECT_EQ(from_entries.simulated, landed.simulated) << run;
    }
  }
}

TEST_F(AnalysisRoutes, QueriesAreIgnoredOrRead) {
  TOLVANE_REQUIRE_FIXTURES();
  use_run("Salmon_GR4J");
  for (const char* route : {"flow-duration", "residuals", "water-balance", "integrity", "series-catalog"}) {
    auto plain = server_.get(url(route));
    // Unknown keys, a repeated key and a malformed escape must all leave the body unchanged; only
    // a repeated pair_id, a key these analyses read, is refused below.
    EXPECT_EQ(server_.get(url(route) + "?variable=x&n_points=10&a=1&a=2&%zz").body, plain.body) << route;
  }
  for (const char* route : {"flow-duration", "residuals", "monthly-bias"})
    EXPECT_EQ(server_.get(url(route) + "?pair_id=a&pair_id=b").status, 400) << route;
  // An empty id is an id: it names no pair.
  auto empty = server_.get(url("monthly-bias?pair_id="));
  ASSERT_EQ(empty.status, 200);
  // A pair that is not found is no error: the status stays 200 and the message is the one a
  // project without output gets.
  EXPECT_EQ(empty.json().at("message"), "Need observed and simulated series for monthly bias.");
  EXPECT_EQ(server_.get(url("monthly-bias?execution_id=1")).body, server_.get(url("monthly-bias")).body);
}

TEST_F(AnalysisRoutes, NoOutputYet) {
  struct Case {
    const char* route;
    const char* body;
  };
  // Compared as whole text, so key order counts, and so does null against an empty list:
  // observed_flow is [] where simulated_flow is null.
  const Case cases[] = {
      {"flow-duration",
       R"({"single_series":true,"exceedance_prob":[],"flows":[],"observed_flow":[],"simulated_flow":null})"},
      {"residuals", R"({"available":false,"residuals":[],"timestamps":[]})"},
      {"monthly-bias",
       R"({"months":[],"available_pairs":[],"message":"Need observed and simulated series for monthly bias."})"},
      {"water-balance",
       R"({"timestamps":[],"components":{},"closure":null,"message":"No watershed water-balance output was found."})"},
  };
  for (const auto& c : cases) {
    auto r = server_.get(url(c.route));
    EXPECT_EQ(r.status, 200) << c.route;
    EXPECT_EQ(r.body, c.body) << c.route;
  }
  EXPECT_EQ(server_.get(url("integrity")).json().at("ready"), false);
  EXPECT_EQ(server_.get(url("series-catalog")).json().at("series").as_array().size(), 0u);
}

TEST_F(AnalysisRoutes, UnknownProjectsAndMethods) {
  for (const char* route : kRoutes) {
    auto r = server_.get(std::string("/api/results/unknown/") + route);
    EXPECT_EQ(r.status, 404) << route;
    EXPECT_EQ(r.body, R"({"detail":"Project not found"})") << route;
    // Uses the existing project, so the 405 comes from the method and not from a missing project.
    EXPECT_EQ(server_.post_json(url(route), "{}").status, 405) << route;
  }
  EXPECT_EQ(server_.get("/api/projects/unknown/analysis-series").status, 404);
  // %2E%2E is ".." percent-escaped; taken as a project id it must be answered like any unknown
  // one.
  EXPECT_EQ(server_.get("/api/results/%2E%2E/integrity").status, 404);
  EXPECT_EQ(server_.post_json("/api/projects/" + id_ + "/analysis-series", "{}").status, 405);
}

}  // namespace
}  // namespace tolvane::testing
