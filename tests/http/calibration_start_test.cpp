// Starting calibrations against the real server with the stand-in Raven (its one optimum:
// MELT_FACTOR 4.0, RAINSNOW_TEMP 1.0): the refusals in their order, the built-in
// searches to their end, stops, failed first points and a restart mid-run.
#include "calibration_support.hpp"
#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/file_env.hpp"
#include "services/calibration/calibration_hub.hpp"
#include "services/project_store/project_store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kParams =
    R"("parameters":[{"name":"MELT_FACTOR","lower":1,"upper":10},{"name":"RAINSNOW_TEMP","min":-3,"max":3}])";

class CalibrationStart : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLVANE_REQUIRE_FIXTURES();
    server_ = std::make_unique<TestServer>();
    project_ = open_model(*server_, tmp_.path(), "Salmon_GR4J", "salmon");
  }
  void TearDown() override {
    if (!server_) return;
    server_->state().calibration->cancel_all();
    EXPECT_TRUE(eventually([&] { return server_->state().calibration->idle(); }, 30s));
  }

  void use_raven(const std::string& path) const {
    auto r = server_->put_json("/api/settings/raven", json::write_compact(boost::json::object{{"executable_path", path}}));
    ASSERT_EQ(r.status, 200) << r.body;
  }
  std::string body(const std::string& extra) const {
    return "{\"project_id\":\"" + project_ + "\"" + (extra.empty() ? "" : "," + extra) + "}";
  }
  HttpResponse start(const std::string& extra) const { return server_->post_json("/api/calibration/start", body(extra)); }
  std::string started(const std::string& extra) const {
    auto r = start(extra);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? std::string(r.json().at("calibration_id").as_string()) : std::string();
  }
  boost::json::object status(const std::string& id) const { return calibration_status(*server_, id); }
  // 80 evaluations of one search on the stand-in, whose one optimum is known.
  void expect_near_the_optimum(const char* method) const {
    use_raven(stand_in_raven(tmp_.path()));
    // Seeded: an unseeded search lands near the optimum almost always, and a test must not
    // fail on the rare draw that does not.
    auto id = started(std::string("\"algorithm\":\"") + method +
                      "\",\"max_iterations\":80,\"algorithm_settings\":{\"seed\":20261226}," + kParams);
    auto st = wait_end(id);
    EXPECT_EQ(st.at("status"), "completed") << method << " " << json::write_compact(st);
    EXPECT_EQ(st.at("algorithm"), std::string(method) == "dds" ? "DDS" : "GA");
    EXPECT_EQ(st.at("current_iteration"), 80);
    const double best = st.at("best_objective").as_double();
    // 80 evaluations land near the optimum (NSE 0.97), not always within a hair of it.
    EXPECT_GT(best, 0.85) << method;
    // The stand-in's flow is s * observed + d * mean flow, with s = MELT_FACTOR / 4 and
    // d = 0.1 * (RAINSNOW_TEMP - 1): a larger s and a lower d nearly cancel, so good points lie
    // along the ridge s + d = 1, where RAINSNOW_TEMP strays far from 1 (-1.3 at NSE 0.95) for a
    // small change of MELT_FACTOR. The best point lies on that ridge near its top.
    const auto& p = st.at("best_parameters").as_object();
    const double s = p.at("MELT_FACTOR").as_double() / 4.0;
    const double d = 0.1 * (p.at("RAINSNOW_TEMP").as_double() - 1.0);
    EXPECT_NEAR(s, 1.0, 0.375) << method << " " << json::write_compact(p);
    EXPECT_NEAR(s + d, 1.0, 0.5) << method << " " << json::write_compact(p);
    // The first evaluation ran the model as it stands, so it is also the baseline; the best
    // parameters are those of the best evaluation.
    const auto h = history(id);
    for (const auto& entry : h)
      EXPECT_TRUE(entry.at("error").is_null()) << method << " evaluation " << entry.at("iteration") << ": " << entry.at("error");
    ASSERT_EQ(h.size(), 80u);
    EXPECT_EQ(st.at("baseline_objective"), h[0].at("objective_value"));
    const boost::json::object* best_entry = nullptr;
    for (const auto& entry : h) {
      const auto& e = entry.as_object();
      if (e.at("objective_value").is_number() &&
          (!best_entry || e.at("objective_value").to_number<double>() >
                              best_entry->at("objective_value").to_number<double>()))
        best_entry = &e;
    }
    ASSERT_NE(best_entry, nullptr) << method;
    EXPECT_EQ(best_entry->at("objective_value").to_number<double>(), best) << method;
    EXPECT_EQ(best_entry->at("parameters").as_object(), p) << method;
    const std::regex message(R"(Best NSE (0\.[89]\d{3}|1\.0000) after 80 evaluations \(current model -?\d+\.\d{4}\)\.)");
    EXPECT_TRUE(std::regex_match(std::string(st.at("message").as_string()), message)) << st.at("message");
    EXPECT_EQ(scratch_entries(), 0u);
  }
  boost::json::object wait_end(const std::string& id) const { return wait_calibration_end(*server_, id); }
  boost::json::array history(const std::string& id) const { return calibration_history(*server_, id); }
  // Files left in the scratch folders (an emptied project folder may stay).
  std::size_t scratch_entries() const {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::recursive_directory_iterator it(server_->state().projects->scratch_dir(), ec), end; !ec && it != end;
         it.increment(ec))
      if (!it->is_directory(ec)) ++n;
    return n;
  }
  std::size_t session_files() const {
    std::error_code ec;
    std::size_t n = 0;
    const auto dir = server_->state().projects->state_dir(project_) / "calibrations";
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  }
  // The model runs the stand-in was started for (its identity probes left out).
  static std::size_t lines_of(const fs::path& file) {
    std::ifstream in(file);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);)
      if (line.find("-o") != std::string::npos) ++n;
    return n;
  }
  static std::string detail(const HttpResponse& r) {
    return r.status >= 400 && r.status < 500 && r.body.starts_with("{") ? std::string(r.json().at("detail").as_string())
                                                                        : r.body;
  }

  TempDir tmp_;
  std::unique_ptr<TestServer> server_;
  std::string project_;
};

TEST_F(CalibrationStart, RefusalsComeInOrderAndLeaveNothingBehind) {
  struct Step {
    std::function<void()> setup;
    std::string extra;
    std::string detail;
  };
  const std::string good = stand_in_raven(tmp_.path());
  const std::string params = kParams;
  Step steps[] = {
      {nullptr, R"("algorithm":"Ostrich",)" + params, "Unknown algorithm OSTRICH"},
      {nullptr, R"("method":"sce")", "Unknown algorithm SCE"},
      {nullptr, params, "Raven executable not found. Set its path in Settings."},
      {[&] { use_raven("/nowhere/raven"); }, params,
       "Raven executable not found at /nowhere/raven. Set the Raven path in Settings."},
      {[&] { use_raven(good); }, R"("parameters":[])", "Choose at least one parameter to calibrate."},
      {nullptr, R"("max_iterations":5)", "Choose at least one parameter to calibrate."},
      {nullptr, R"("parameters":[{"name":"MELT_FACTOR","lower":1,"upper":2},{"name":"X","lower":1,"upper":1}])",
       "X: minimum must be below maximum"},
      {nullptr, R"("parameters":[{"name":"MELT_FACTOR","lower":1,"upper":2},{"name":"","lower":0,"upper":1}])",
       "Parameter 2 has no name. Give it the name of an .rvp parameter, such as RAINSNOW_TEMP or MELT_FACTOR::FOREST."},
      {nullptr, R"("parameters":[{"name":" ::FOREST","lower":0,"upper":1}])",
       "Parameter 1 has no name. Give it the name of an .rvp parameter, such as RAINSNOW_TEMP or MELT_FACTOR::FOREST."},
      {nullptr, R"("parameters":[{"name":"A","lower":0,"upper":1},{"name":"MELT_FACTOR::","lower":1,"upper":9}])",
       "Parameter 2 (\"MELT_FACTOR::\") names no class after \"::\". Add the class, or remove \"::\" to calibrate "
       "every class."},
      {nullptr, R"("parameters":[{"name":"RAINSNOW_TEMP","lower":-3,"upper":2},{"name":"MELT_FACTOR","lower":-3,"upper":9}])",
       "MELT_FACTOR can't be negative in Raven, so its minimum -3 is out of its range. Set the minimum to 0 or more."},
      {nullptr, R"("parameters":[{"name":"TFSNOW","lower":0.2,"upper":1.32}])",
       "TFSNOW is a fraction from 0 to 1, so its maximum 1.32 is above what Raven can use. Set the maximum to 1 or "
       "less."},
      {nullptr, params + R"(,"algorithm_settings":{"r":0})", "Perturbation (r) must be a number from 0.01 to 1."},
      {nullptr, params + R"(,"algorithm_settings":{"r":1,"population_size":10.0})",
       "Population must be a whole number from 4 to 200."},
      {nullptr, params + R"(,"algorithm_settings":{"crossover_rate":"high"})", "Crossover must be a number from 0 to 1."},
      {nullptr, R"("parameters":[{"name":"A","lower":0,"upper":1},{"name":"MELT_FACTOR","lower":1,"upper":9},
                    {"name":"B::Forest","lower":0,"upper":1}])",
       "Not found in raven-gr4j-salmon.rvp: A, B::Forest"},
  };
  for (const auto& step : steps) {
    if (step.setup) step.setup();
    auto r = start(step.extra);
    EXPECT_EQ(r.status, 400) << step.extra << " " << r.body;
    EXPECT_EQ(detail(r), step.detail) << step.extra;
  }
  EXPECT_EQ(session_files(), 0u);
  EXPECT_EQ(scratch_entries(), 0u);
  EXPECT_TRUE(server_->state().calibration->idle());
}

TEST_F(CalibrationStart, BodiesTheReaderRefusesAre422) {
  struct Case {
    const char* extra;
    const char* complaint;
  } cases[] = {
      {R"("parameters":[{"name":"X","lower":0,"min_value":0,"upper":1}])", "parameters[0]: duplicate field `lower`"},
      {R"("max_iterations":3.0)", "max_iterations: invalid type: floating point `3.0`, expected u32"},
      {R"("max_iterations":-1)", "max_iterations: invalid value: integer `-1`, expected u32"},
  };
  for (const auto& c : cases) {
    auto r = start(c.extra);
    EXPECT_EQ(r.status, 422) << c.extra;
    EXPECT_NE(r.body.find(c.complaint), std::string::npos) << r.body;
  }
}

// Each search on its own case, so that a sanitized run spreads the 160 model runs.
TEST_F(CalibrationStart, DdsReachesTheOptimumsNeighbourhood) { expect_near_the_optimum("dds"); }
TEST_F(CalibrationStart, GaReachesTheOptimumsNeighbourhood) { expect_near_the_optimum("GA"); }

TEST_F(CalibrationStart, ABudgetOfOneMakesTwoEvaluations) {
  use_raven(stand_in_raven(tmp_.path()));
  auto r = start(std::string("\"max_iterations\":1,") + kParams);
  ASSERT_EQ(r.status, 200) << r.body;
  const auto answer = r.json().as_object();
  const std::string id(answer.at("calibration_id").as_string());
  auto st = wait_end(id);
  EXPECT_EQ(st.at("status"), "completed");
  EXPECT_EQ(st.at("max_iterations"), 2);
  EXPECT_EQ(history(id).size(), 2u);
}

TEST_F(CalibrationStart, AStopDuringTheThirdEvaluationKeepsTwo) {
  const auto calls = tmp_.path() / "calls.txt";
  use_raven(stand_in_raven(tmp_.path(), "STAND_IN_RAVEN_DELAY_MS=20 STAND_IN_RAVEN_CALLS=" + calls.string()));
  auto id = started(std::string("\"max_iterations\":20,") + kParams);
  ASSERT_TRUE(eventually([&] { return lines_of(calls) >= 3; }, 60s));
  auto r = server_->post_json("/api/calibration/" + id + "/stop", "");
  EXPECT_EQ(r.status, 200) << r.body;
  auto st = wait_end(id);
  EXPECT_EQ(st.at("status"), "stopped");
  EXPECT_EQ(st.at("message"), "Stopped after 2 evaluation(s). Best parameters so far are kept.");
  EXPECT_EQ(history(id).size(), 2u);
  EXPECT_FALSE(st.at("best_parameters").as_object().empty());
}

TEST_F(CalibrationStart, AFailedFirstPointEndsTheCalibration) {
  use_raven(stand_in_raven(tmp_.path(), "STAND_IN_RAVEN_CRASH=1"));
  for (const char* method : {"DDS", "GA"}) {
    auto id = started(std::string("\"method\":\"") + method + "\"," + kParams);
    auto st = wait_end(id);
    EXPECT_EQ(st.at("status"), "failed");
    const std::string message(st.at("message").as_string());
    const std::string sentence = "The model failed with its starting parameters, so calibration can't begin: ";
    EXPECT_TRUE(message.starts_with(sentence) && message.size() > sentence.size()) << message;
    EXPECT_EQ(st.at("current_iteration"), 1);
    auto h = history(id);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(sentence + std::string(h[0].at("error").as_string()), message);
  }
}

TEST_F(CalibrationStart, ARestartMidRunFindsTheCalibrationInterrupted) {
  const auto calls = tmp_.path() / "calls.txt";
  const auto release = tmp_.path() / "release";
  // From the third run on (the baseline and one trial before it), each run waits for
  // `release`: the calibration is still going however fast those two were, until the
  // restarted program has looked. The version probes are starts without "-o".
  use_raven(stand_in_raven(tmp_.path(), "n=$(grep -c -- ' -o ' '" + calls.string() + "' 2>/dev/null); " +
                                            "[ \"${n:-0}\" -ge 2 ] && export STAND_IN_RAVEN_HOLD_UNTIL='" +
                                            release.string() + "'; STAND_IN_RAVEN_DELAY_MS=20 STAND_IN_RAVEN_CALLS='" +
                                            calls.string() + "'"));
  auto runs = [&] {
    const std::string text = tolvane::files::try_read_file(calls).value_or("");
    std::size_t n = 0;
    for (std::size_t at = text.find(" -o "); at != std::string::npos; at = text.find(" -o ", at + 1)) ++n;
    return n;
  };
  auto id = started(std::string("\"max_iterations\":20,") + kParams);
  // The third run waits with its model read: the restarted program clears the store's
  // scratch folders as it starts, which would otherwise fail that run and every one after
  // it at once, and the calibration would end before the restarted program looks.
  ASSERT_TRUE(eventually([&] { return runs() >= 3 && fs::exists(release.string() + ".waiting"); }, 120s));
  {
    // The program started again over the store as a killed one leaves it: a copy, since
    // the live one's lock keeps a second program off the store itself.
    const fs::path left = tmp_.path() / "store-left";
    fs::copy(server_->store(), left, fs::copy_options::recursive);
    ServerConfig again;
    again.env.emplace_back("RAVEN_PROJECT_STORE_DIR", left.string());
    TestServer restarted(again);
    auto r = restarted.get("/api/calibration/" + id + "/status");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json().at("status"), "interrupted")
        << r.body << "\nRaven starts so far:\n" << tolvane::files::try_read_file(calls).value_or("");
    EXPECT_GE(r.json().at("current_iteration").as_int64(), 1);
  }
  tolvane::testing::write_file(release, "");
}

// Writes of calibration files fail with an input/output error; every other write is made.
class SessionWritesFail : public files::EnvWrapper {
 public:
  void write(const fs::path& target, std::string_view bytes, files::Flush flush, unsigned mode) override {
    if (target.parent_path().filename() == "calibrations") throw AppError::io_from_errno(EIO, target, "write");
    files::EnvWrapper::write(target, bytes, flush, mode);
  }

 protected:
  std::shared_ptr<files::Env> target() override { return files::plain_env(); }
};

// A calibration whose file cannot be written runs to its end, and its answer says that the
// result could not be saved, for as long as the program runs.
TEST_F(CalibrationStart, AFinalSaveThatFailsIsShownOnTheCalibration) {
  server_ = std::make_unique<TestServer>(ServerConfig{.file_env = std::make_shared<SessionWritesFail>()});
  project_ = open_model(*server_, tmp_.path() / "unsaved", "Salmon_GR4J", "salmon");
  use_raven(stand_in_raven(tmp_.path()));
  const auto id = started(std::string("\"algorithm\":\"dds\",\"max_iterations\":4,") + kParams);
  boost::json::object st;
  EXPECT_TRUE(eventually(
      [&] {
        st = status(id);
        const auto* s = st.if_contains("status");
        // The failed final save is said once its write has been tried, after the end.
        return s && !calibration::is_live_status(s->as_string()) &&
               std::string_view(st.at("message").as_string()).starts_with("The result could not be saved: ");
      },
      120s))
      << json::write_compact(st);
  EXPECT_EQ(st.at("status"), "completed");
  const std::string message(st.at("message").as_string());
  EXPECT_TRUE(message.starts_with("The result could not be saved: ")) << message;
  EXPECT_NE(message.find(id + ".json"), std::string::npos) << message;
  // Kept once its task is over: the file would say nothing of the result.
  EXPECT_TRUE(eventually([&] { return server_->state().calibration->idle(); }, 30s));
  EXPECT_EQ(status(id).at("message").as_string(), message);
  EXPECT_EQ(server_->del("/api/calibration/" + id).status, 204);
  EXPECT_EQ(server_->get("/api/calibration/" + id + "/status").status, 404);
}

}  // namespace
}  // namespace tolvane::testing
