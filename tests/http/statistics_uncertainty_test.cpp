/*
 * Exercises the performance, bootstrap, prediction interval, ensemble and calibration-history
 * routes of a test server started afresh in each test. Most tests post a body and check numbers
 * small enough to work out by hand. The calibration tests first write a session file into the
 * server's store, and the routes then find it by calibration id alone. Refusals come in two shapes
 * with a helper for each: a JSON object with a "detail" text from the routes, and a plain-text 422
 * when the body does not fit the expected fields.
 */
#include "support/test_server.hpp"
#include "support/paths.hpp"

#include "core/atomic_write.hpp"
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace json = tolvane::json;
using tolvane::testing::HttpResponse;
using tolvane::testing::TestServer;

namespace {

// The stored file takes this id as its name, and the requests must send the same id to find it.
const std::string kCalibration = "5b1f6c2e-8d3a-4f9b-a217-3c4d5e6f7a8b";

// Read through the configured tests folder, so the result does not depend on the directory the
// test is run from.
std::string fixture_session() {
  return tolvane::files::read_file(fs::path(TOLVANE_TESTS_DIR) / "unit/uncertainty/data/session.json");
}

// Stores a session file where the calibration service keeps them: the project's state
// folder in the registry.
void store_session(const TestServer& s, const std::string& text, const std::string& id = kCalibration) {
  // The project folder is a fixed id that no request mentions. A route that finds the session has
  // therefore located it by the calibration id.
  auto folder = s.store() / "registry" / "9e8d7c6b-5a49-4382-b1a0-f1e2d3c4b5a6" / "calibrations";
  fs::create_directories(folder);
  // Storing again under the same id replaces the earlier session; the test of corrupt sessions
  // relies on that.
  tolvane::files::atomic_write(folder / (id + ".json"), text);
}

// at() and as_string() throw when the body has no "detail" text, so an answer of another shape
// fails the test instead of comparing as empty.
std::string detail(const HttpResponse& r) { return std::string(r.json().at("detail").as_string()); }

// Compares the complete message, so a changed wording must be changed here as well.
void expect_detail(const HttpResponse& r, int status, const std::string& text) {
  EXPECT_EQ(r.status, status) << r.body;
  EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(detail(r), text);
}

// Only the start is compared, because the rest of the message depends on the field at fault.
void expect_layer_refusal(const HttpResponse& r, const std::string& prefix) {
  EXPECT_EQ(r.status, 422) << r.body;
  EXPECT_EQ(r.body.rfind(prefix, 0), 0u) << r.body;
}

const std::string kBodyRefusal = "Failed to deserialize the JSON body into the target type";

}  // namespace

TEST(PerformanceSummaryRoute, ScoresThePairAndRefusesShortOnes) {
  TestServer s;
  // Two timestamps for four values do not shorten the pairing: all four pairs are scored.
  auto r = s.post_json("/api/statistics/performance-summary",
                       R"({"observed":[1,2,3,4],"simulated":[2,2,3,5],"timestamps":["a","b"]})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto v = r.json().as_object();
  EXPECT_EQ(v.at("aligned_count").as_int64(), 4);
  const auto& m = v.at("metrics").as_object();
  // The errors are 1, 0, 0 and 1, and the observed values spread by 5 around their mean of 2.5, so
  // NSE is 1 - 2/5 = 0.6. PBIAS is 100 * 2/10 = 20, positive when the simulation is too high. RMSE
  // is the root of 2/4.
  EXPECT_EQ(json::write_compact(m.at("NSE")), "0.6");
  EXPECT_EQ(json::write_compact(m.at("PBIAS")), "20.0");
  EXPECT_NEAR(m.at("RMSE").as_double(), 0.7071068, 1e-7);
  EXPECT_NEAR(m.at("R2").as_double(), 0.8333333, 1e-7);
  EXPECT_NEAR(m.at("KGE").as_double(), 0.761880, 5e-7);

  // A missing series counts as empty here and gets the route's own 400, while a null inside a
  // series is refused with the body as 422.
  expect_detail(s.post_json("/api/statistics/performance-summary", R"({"observed":[1,2,3]})"), 400,
                "Need at least 2 observed and simulated values.");
  expect_detail(s.post_json("/api/statistics/performance-summary", R"({"observed":[1],"simulated":[1,2]})"), 400,
                "Need at least 2 observed and simulated values.");
  expect_layer_refusal(s.post_json("/api/statistics/performance-summary", R"({"observed":[1,null],"simulated":[1,2]})"),
                       kBodyRefusal);
}

TEST(BootstrapRoute, RepeatsExactlyAndRefusesAsSpecified) {
  TestServer s;
  // Sorted, the two middle values are 4.7 and 5.5, which gives the median of 5.1. The mixed case
  // of "Median" and "BCA" is deliberate: both must be recognised.
  const std::string body =
      R"({"data":[3.1,4.7,2.2,8.9,5.5,6.1,4.4,7.0,3.3,5.9],"statistic":"Median","method":"BCA","n_bootstrap":200,)"
      R"("block_length":2,"include_samples":true})";
  auto a = s.post_json("/api/statistics/uncertainty/bootstrap", body);
  ASSERT_EQ(a.status, 200) << a.body;
  // Resampling must draw the same samples on each call, or the two bodies would differ.
  EXPECT_EQ(s.post_json("/api/statistics/uncertainty/bootstrap", body).body, a.body);
  auto v = a.json().as_object();
  EXPECT_DOUBLE_EQ(v.at("point_estimate").as_double(), 5.1);  // the median, not the mean 5.11
  // The statistic comes back as it was sent, whereas the method comes back in lower case.
  EXPECT_EQ(v.at("statistic").as_string(), "Median");
  EXPECT_EQ(v.at("method").as_string(), "bca");
  EXPECT_EQ(v.at("bootstrap_samples").as_array().size(), 200u);
  EXPECT_EQ(v.at("resampling").as_string(), "moving blocks of 2 consecutive values");

  expect_detail(s.post_json("/api/statistics/uncertainty/bootstrap", R"({"values":[1]})"), 400,
                "Need at least 2 values for a bootstrap.");
  // Case is forgiven in a method name, but a leading space is not, and the message quotes the name
  // with the space.
  expect_detail(s.post_json("/api/statistics/uncertainty/bootstrap", R"({"values":[1,2,3],"method":" bca"})"), 400,
                "Unknown bootstrap method \" bca\". Use percentile or bca.");
  // "data" and "values" name the same field, so a body with both is refused.
  expect_layer_refusal(s.post_json("/api/statistics/uncertainty/bootstrap", R"({"values":[1,2],"data":[1,2]})"),
                       kBodyRefusal);
  // Nullable knobs read null as absent.
  auto nulls = s.post_json("/api/statistics/uncertainty/bootstrap",
                           R"({"values":[1,2,3],"statistic":null,"method":null,"n_bootstrap":null,"confidence_level":null})");
  ASSERT_EQ(nulls.status, 200) << nulls.body;
  // With no statistic or level given, the mean and 0.95 are used.
  EXPECT_EQ(nulls.json().at("statistic").as_string(), "mean");
  EXPECT_EQ(nulls.json().at("confidence_level").as_double(), 0.95);
}

// Heavy statistics run on the blocking pool: with a heavy request in flight on every
// worker thread, a cheap one is still answered before any of them.
TEST(BootstrapRoute, CheapRequestAnsweredWhileHeavyOnesRun) {
  TestServer s;
  std::string values;
  // 7919 shares no factor with 1000, so each run of 1000 values covers 0.0 to 99.9 once in
  // scrambled order. The median then has real sorting to do, over 20000 values in each of 200
  // resamples.
  for (int i = 0; i < 20000; ++i) values += (i ? "," : "") + std::to_string((i * 7919) % 1000 / 10.0);
  const std::string heavy = R"({"values":[)" + values + R"(],"statistic":"median","method":"bca","n_bootstrap":200})";
  std::atomic<int> finished{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 8; ++c)
    clients.emplace_back([&] {
      EXPECT_EQ(s.post_json("/api/statistics/uncertainty/bootstrap", heavy).status, 200);
      ++finished;
    });
  // Gives the eight requests time to reach the server. It is a guess at the timing, which is why
  // the count is read afterwards.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Taken before the cheap request and again right after its answer. If a heavy request has
  // already finished at the first reading, the comparison below is skipped instead of failing on a
  // fast machine.
  int running = 8 - finished.load();
  auto cheap = s.get("/api/templates/list");
  int still_running = 8 - finished.load();
  // The threads use locals of this test by reference, and destroying a thread that was not joined
  // ends the program, so they are joined before anything else.
  for (auto& t : clients) t.join();
  EXPECT_EQ(cheap.status, 200);
  // Only meaningful when the heavy ones outlast the cheap one's answer.
  if (running == 8) {
    // One heavy request finishing before the cheap answer is enough to bring the count below 8.
    EXPECT_EQ(still_running, 8) << "the cheap request waited for a heavy one";
  }
}

TEST(ModelBootstrapRoute, NamedMetricNullWhenUndefined) {
  TestServer s;
  auto r2 = s.post_json("/api/statistics/uncertainty/model-bootstrap",
                        R"({"observed":[1,2,3,4,5,6],"simulated":[1.5,1.8,3.6,3.9,5.2,6.8],"metric":"R2","method":"bca"})");
  ASSERT_EQ(r2.status, 200) << r2.body;
  auto v = r2.json().as_object();
  EXPECT_EQ(v.at("metric").as_string(), "R2");
  // "bca" is accepted for a metric, but the answer names the percentile method that was used.
  EXPECT_EQ(v.at("method").as_string(), "percentile");
  // For these pairs R2 is 18.5 squared over 17.5 * 20.3, about 0.963.
  EXPECT_LT(v.at("point_estimate").as_double(), 1.0);
  EXPECT_GT(v.at("point_estimate").as_double(), 0.9);
  EXPECT_EQ(v.at("block_length").as_int64(), 3);

  // Observations that are all 5 have no variance, which a score such as NSE divides by. The route
  // still answers 200, with null for the estimate and its bounds.
  auto flat = s.post_json("/api/statistics/uncertainty/model-bootstrap",
                          R"({"observed":[5,5,5,5],"simulated":[4,5,6,5]})");
  ASSERT_EQ(flat.status, 200) << flat.body;
  EXPECT_TRUE(flat.json().at("point_estimate").is_null());
  EXPECT_TRUE(flat.json().at("ci_lower").is_null());

  expect_detail(s.post_json("/api/statistics/uncertainty/model-bootstrap", R"({"observed":[1,2],"simulated":[1]})"),
                400, "Need at least 2 paired values for a metric bootstrap.");
  // Unlike the performance summary, this route requires both series, so a missing one is refused
  // with the body.
  expect_layer_refusal(s.post_json("/api/statistics/uncertainty/model-bootstrap", R"({"observed":[1,2]})"),
                       kBodyRefusal);
  // A name that is no metric is refused, not scored as NSE under that name.
  for (std::string name : {"bogus", "MAE", ""})
    expect_detail(s.post_json("/api/statistics/uncertainty/model-bootstrap",
                              R"({"observed":[1,2,3],"simulated":[1,2,4],"metric":")" + name + "\"}"),
                  400, "Unknown metric \"" + name + "\". Choose one of NSE, KGE, LOG_NSE, PBIAS, RMSE, R2.");
  // Metric names match in any case.
  for (const char* name : {"kge", "Log_Nse", "pbias"})
    EXPECT_EQ(s.post_json("/api/statistics/uncertainty/model-bootstrap",
                          R"({"observed":[1,2,3],"simulated":[1,2,4],"metric":")" + std::string(name) + "\"}")
                  .status,
              200)
        << name;
}

TEST(PredictionIntervalRoute, BandsAndRefusals) {
  TestServer s;
  const std::string pair = R"("observed":[2,4,6,8,10,7],"simulated":[2,3,5,9,9,6])";
  // The source sent as "bootstrap" is answered with the name of the method behind it, relative
  // residuals. Each confidence level gets one interval, and the mean has one value for each of the
  // six pairs.
  auto r = s.post_json("/api/statistics/uncertainty/ensemble-prediction-intervals",
                       "{" + pair + R"(,"source":"bootstrap","confidence_levels":[0.9,0.5],"project_id":"p"})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto v = r.json().as_object();
  EXPECT_EQ(v.at("source").as_string(), "relative_residuals");
  EXPECT_EQ(v.at("intervals").as_object().size(), 2u);
  EXPECT_EQ(v.at("mean").as_array().size(), 6u);

  // Only one pair is sent, yet the message is about the source: that check comes before the one
  // for five pairs.
  expect_detail(s.post_json("/api/statistics/uncertainty/ensemble-prediction-intervals",
                            R"({"observed":[1],"simulated":[1],"source":"Calibration"})"),
                400, "Scenario and calibration ensembles are not stored. Use bootstrap, or Auto, which uses a residual bootstrap.");
  // Four observations against five simulated values make four pairs, one short of the minimum.
  expect_detail(s.post_json("/api/statistics/uncertainty/ensemble-prediction-intervals",
                            R"({"observed":[1,2,3,4],"simulated":[1,2,3,4,5]})"),
                400, "Need at least 5 paired values for a prediction interval.");
  expect_detail(s.post_json("/api/statistics/uncertainty/ensemble-prediction-intervals",
                            "{" + pair + R"(,"confidence_levels":[1.2]})"),
                400, "Confidence level 1.2 is outside the allowed range: each level must be between 0 and 1, for example 0.9.");
  expect_layer_refusal(s.post_json("/api/statistics/uncertainty/ensemble-prediction-intervals", R"({"simulated":[1]})"),
                       kBodyRefusal);
}

TEST(EnsembleRoute, SummarisesMembers) {
  TestServer s;
  auto r = s.post_json("/api/statistics/ensemble", R"({"members":[[1,2,3],[4,5]],"label":"x"})");
  ASSERT_EQ(r.status, 200) << r.body;
  // Members of unequal length are cut to the shortest, so the 3 is dropped and the means are (1 +
  // 4)/2 and (2 + 5)/2. With two members the quantiles are the lower and the higher value
  // themselves, without interpolation.
  EXPECT_EQ(r.body, R"({"mean":[2.5,3.5],"q05":[1.0,2.0],"q95":[4.0,5.0],"member_count":2})");
  // No members is a valid request with empty series, but leaving the field out is refused.
  EXPECT_EQ(s.post_json("/api/statistics/ensemble", R"({"members":[]})").body,
            R"({"mean":[],"q05":[],"q95":[],"member_count":0})");
  expect_layer_refusal(s.post_json("/api/statistics/ensemble", R"({})"), kBodyRefusal);
  expect_layer_refusal(s.post_json("/api/statistics/ensemble", R"({"members":[[1,"2"]]})"), kBodyRefusal);
}

TEST(CalibrationHistoryRoutes, NotFoundUntilASessionExists) {
  TestServer s;
  const std::string body = R"({"calibration_id":")" + kCalibration + R"("})";
  for (const char* path : {"/api/statistics/uncertainty/glue", "/api/statistics/uncertainty/glue-from-calibration",
                           "/api/statistics/uncertainty/parameter-uncertainty"}) {
    expect_detail(s.post_json(path, body), 404, "Calibration not found");
    // An id that is a relative path gets the same answer as an unknown one.
    expect_detail(s.post_json(path, R"({"calibration_id":"../registry"})"), 404, "Calibration not found");
    expect_layer_refusal(s.post_json(path, R"({"metric":"NSE"})"), kBodyRefusal);
  }
}

TEST(CalibrationHistoryRoutes, GlueOverAStoredSession) {
  TestServer s;
  store_session(s, fixture_session());
  // The project id "x" matches no folder and "observed" is not needed; neither may change the
  // result. The metric is sent in lower case and comes back as NSE.
  const std::string body = R"({"calibration_id":")" + kCalibration +
                           R"(","metric":"nse","keep_fraction":0.5,"project_id":"x","observed":[1,2]})";
  auto a = s.post_json("/api/statistics/uncertainty/glue", body);
  ASSERT_EQ(a.status, 200) << a.body;
  // Two paths lead to the same analysis, so their answers must be identical.
  EXPECT_EQ(s.post_json("/api/statistics/uncertainty/glue-from-calibration", body).body, a.body);
  auto v = a.json().as_object();
  // Five evaluations carry an NSE (one failed); the best half by the 2.5th is kept.
  EXPECT_EQ(v.at("n_total").as_int64(), 5);
  // Half of five runs is 2.5, and three are kept.
  EXPECT_EQ(v.at("n_behavioral").as_int64(), 3);
  EXPECT_EQ(v.at("threshold").as_double(), 0.58);
  EXPECT_EQ(v.at("metric").as_string(), "NSE");
  EXPECT_EQ(json::write_compact(v.at("parameter_names")), R"(["HBV_BETA","RAINSNOW_TEMP","MAX_MELT_FACTOR"])");
  // The range covers the kept runs only. Over all samples of the same session HBV_BETA reaches
  // 4.2, as the parameter statistics test shows, but here it stops at 3.6.
  const auto& beta = v.at("parameter_ranges").as_array().at(0).as_object();
  EXPECT_EQ(beta.at("min").as_double(), 3.1);
  EXPECT_EQ(beta.at("max").as_double(), 3.6);
  EXPECT_EQ(beta.at("best").as_double(), 3.3);

  // Without a metric the runs are ranked by the objective the calibration itself used, and the
  // default share keeps a single run.
  auto own = s.post_json("/api/statistics/uncertainty/glue", R"({"calibration_id":")" + kCalibration + R"("})");
  ASSERT_EQ(own.status, 200) << own.body;
  EXPECT_EQ(own.json().at("n_behavioral").as_int64(), 1);
  EXPECT_EQ(own.json().at("metric").as_string(), "calibration objective");

  // LOG_NSE is a known metric elsewhere, but the saved runs carry no such score, so the message
  // lists those they do have.
  expect_detail(s.post_json("/api/statistics/uncertainty/glue",
                            R"({"calibration_id":")" + kCalibration + R"(","metric":"LOG_NSE"})"),
                400, "This calibration's runs have no LOG_NSE score. Choose NSE, KGE, RMSE or PBIAS.");
  expect_detail(s.post_json("/api/statistics/uncertainty/glue",
                            R"({"calibration_id":")" + kCalibration + R"(","keep_fraction":1.5})"),
                400, "The share of runs to keep must be above 0 and at most 1.");
}

TEST(CalibrationHistoryRoutes, ParameterStatisticsOverAStoredSession) {
  TestServer s;
  store_session(s, fixture_session());
  // The share and the metric do not narrow this summary: all six samples count, including the run
  // without an NSE that GLUE leaves out.
  auto r = s.post_json("/api/statistics/uncertainty/parameter-uncertainty",
                       R"({"calibration_id":")" + kCalibration + R"(","keep_fraction":0.1,"metric":"KGE"})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto v = r.json().as_object();
  EXPECT_EQ(v.at("n_samples").as_int64(), 6);
  EXPECT_NEAR(v.at("parameters").at("HBV_BETA").at("mean").as_double(), 17.6 / 6, 1e-12);
  EXPECT_EQ(v.at("parameters").at("HBV_BETA").at("max").as_double(), 4.2);
  // One row for each of the three parameters.
  EXPECT_EQ(v.at("correlation_matrix").as_array().size(), 3u);
}

TEST(CalibrationHistoryRoutes, ShortAndCorruptSessions) {
  TestServer s;
  auto session = json::parse(fixture_session());
  auto& history = session.as_object()["history"].as_array();
  // Leaves only the first run in the history. The session stays well formed, so the refusal is
  // about the number of samples and not about the file.
  history.erase(history.begin() + 1, history.end());
  store_session(s, json::write_compact(session));
  expect_detail(s.post_json("/api/statistics/uncertainty/parameter-uncertainty",
                            R"({"calibration_id":")" + kCalibration + R"("})"),
                400, "This calibration does not have enough saved parameter samples.");

  // Replaces the session while the server is running, and the next request must see the new
  // content. The text is valid JSON without the required fields, which is reported as a 500 and
  // not as a missing calibration.
  store_session(s, R"({"calibration_id":"x"})");
  auto r = s.post_json("/api/statistics/uncertainty/glue", R"({"calibration_id":")" + kCalibration + R"("})");
  EXPECT_EQ(r.status, 500);
  // Compares the start of the message only, so what follows the field name is left open.
  EXPECT_EQ(detail(r).rfind("Corrupt calibration session: missing field `project_id`", 0), 0u) << detail(r);
}
