// Batches over copies of the shared Salmon HBV model, run by the stand-in Raven and by the
// real Raven 4.12: a climate, a parameter and a period scenario each keep Raven's own
// hydrographs and diagnostics with their scenario, and a cancelled batch leaves no Raven
// behind. Skips without the shared fixtures or the real engine.
#include "run_support.hpp"
#include "services/scenarios/scenario_hub.hpp"
#include "support/real_engines.hpp"

#include <gtest/gtest.h>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

constexpr auto kBatchLimit = std::chrono::minutes(5);

std::string str(const boost::json::value& v, std::string_view key) { return std::string(v.at(key).as_string()); }

class BatchEngines : public ::testing::Test {
 protected:
  TempDir tmp_;
  std::unique_ptr<TestServer> server_;
  std::string project_;

  void SetUp() override {
    TOLVANE_REQUIRE_FIXTURES();
    server_ = std::make_unique<TestServer>();
    project_ = open_model(*server_, tmp_.path() / "models", "Salmon_HBV", "salmon");
  }

  void use_raven(const std::string& path) const {
    auto r = server_->put_json("/api/settings/raven", json::write_compact(boost::json::object{{"executable_path", path}}));
    ASSERT_EQ(r.status, 200) << r.body;
  }
  std::string scenario(const std::string& name, const std::string& type, const std::string& parameters) const {
    boost::json::object body{{"name", name}, {"scenario_type", type}, {"parameters", json::parse(parameters)},
                             {"base_project_id", project_}};
    auto r = server_->post_json("/api/scenarios/create", json::write_compact(body));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? str(r.json(), "id") : "";
  }
  std::string start(const std::vector<std::string>& ids, int max_concurrent) const {
    boost::json::array list;
    for (const auto& id : ids) list.emplace_back(id);
    auto r = server_->post_json("/api/scenarios/batch/create",
                                json::write_compact(boost::json::object{
                                    {"name", "Salmon"}, {"scenario_ids", list}, {"max_concurrent", max_concurrent}}));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? str(r.json(), "batch_id") : "";
  }
  boost::json::object ended(const std::string& id) const {
    EXPECT_TRUE(eventually([&] { return !server_->state().scenarios->live_batches.contains(id); }, kBatchLimit));
    auto r = server_->get("/api/scenarios/batch/" + id);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? r.json().as_object() : boost::json::object{};
  }

  // The three kinds of change, each run as one job of one batch.
  void three_scenarios_complete() const {
    const std::vector<std::string> ids = {
        scenario("Warmer", "climate_change", R"({"temperature_delta": 1.5})"),
        scenario("Rain to snow later", "parameters", R"({"parameter_values": {"RAINSNOW_TEMP": 0.5}})"),
        scenario("Nineties", "custom", R"({"period_start": "1990-01-01", "period_end": "1999-12-31"})"),
    };
    const auto view = ended(start(ids, 3));
    EXPECT_EQ(str(view, "status"), "complete") << json::write_compact(view);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const auto& job = view.at("jobs").as_array()[i];
      EXPECT_EQ(str(job, "status"), "complete") << json::write_compact(job);
      auto r = server_->get("/api/scenarios/" + ids[i]);
      ASSERT_EQ(r.status, 200);
      const fs::path output = str(r.json(), "last_output_path");
      EXPECT_EQ(str(job, "output_path"), output.string());
      for (const char* file : {"Hydrographs.csv", "Diagnostics.csv"})
        EXPECT_GT(fs::file_size(output / file), 0u) << ids[i] << " " << file;
      EXPECT_FALSE(r.json().at("last_run_inputs").as_array().empty());
    }
  }
};

TEST_F(BatchEngines, TheStandInRunsAClimateAParameterAndAPeriodScenario) {
  use_raven(stand_in_raven(tmp_.path()));
  three_scenarios_complete();
}

TEST_F(BatchEngines, TheRealRavenRunsThemAndLeavesNoProcessAfterACancel) {
  TOLVANE_REQUIRE_REAL_ENGINE(real_raven());
  use_raven(*real_raven().path);
  three_scenarios_complete();

  // Each run notes the pid Raven runs under (exec keeps it) before it starts.
  const fs::path pids = tmp_.path() / "pids";
  fs::create_directories(pids);
  use_raven(write_script(tmp_.path() / "raven-noting",
                         "if [ \"$2\" = -o ]; then echo $$ > '" + pids.string() + "'/$$; fi\nexec '" +
                             *real_raven().path + "' \"$@\"")
                .string());
  const std::string warm = scenario("Warm", "climate_change", R"({"temperature_delta": 2})");
  const auto id = start({warm, warm, warm}, 1);
  ASSERT_TRUE(eventually([&] { return !fs::is_empty(pids); }, kBatchLimit));
  ASSERT_EQ(server_->request("POST", "/api/scenarios/batch/" + id + "/cancel").status, 200);
  const auto view = ended(id);
  EXPECT_EQ(str(view, "status"), "cancelled");
  for (const auto& e : fs::directory_iterator(pids)) {
    const pid_t pid = static_cast<pid_t>(std::stol(e.path().filename()));
    EXPECT_TRUE(process_gone(pid)) << "Raven " << pid << " still runs";
  }
}

}  // namespace
}  // namespace tolvane::testing
