// What integrity, health and the diagnosis say of runs that Raven's error log does not
// explain: a run stopped before the simulation, Raven's ignored :OutputDirectory, a
// completed run with EnSim output, and a log of advisories only.
#include "services/diagnostics/health.hpp"
#include "core/file_env.hpp"
#include "services/diagnostics/integrity.hpp"
#include "services/diagnostics/post_run.hpp"
#include "services/execution/history.hpp"

#include "support/project_fixture.hpp"

#include <gtest/gtest.h>

namespace tolvane::testing {
namespace {

using diagnostics::output_integrity;
using diagnostics::run_health;

constexpr std::string_view kBannerOnly = " Raven v4.12 w/ netCDF Build date: Mar  4 2025\n";
constexpr std::string_view kEarlyStop = "Raven stopped before the simulation: Cannot find or read .rvi file";
constexpr std::string_view kNotRun = "No hydrograph output was found. Run the model first.";

bool lists(const json::value& list, std::string_view text) {
  for (const auto& v : list.as_array())
    if (v.is_string() && v.get_string() == text) return true;
  return false;
}

class RunNotices : public ProjectFixture {
 protected:
  void store_run(execution::ExecutionStatus status, std::optional<std::string> error) {
    execution::ExecutionRecord r;
    r.execution_id = "run-" + std::to_string(++runs_);
    r.project_id = id_;
    r.status = status;
    r.created_at = timefmt::TimePoint{} + std::chrono::hours(runs_);
    r.error = std::move(error);
    execution::store_record(files::env(), store_.state_dir(id_), r);
  }
  int runs_ = 0;
};

TEST_F(RunNotices, ARunStoppedBeforeTheSimulationShowsItsError) {
  write_output("Raven_errors.txt", kBannerOnly);
  store_run(execution::ExecutionStatus::Failed, std::string(kEarlyStop));

  auto integrity = output_integrity(store_, id_);
  EXPECT_EQ(integrity.at("ready"), false);
  EXPECT_EQ(json::write_compact(integrity.at("issues")),
            R"([{"severity":"error","source":"run","message":")" + std::string(kEarlyStop) + R"("}])");
  EXPECT_TRUE(lists(integrity.at("warnings"), kEarlyStop));
  auto health = run_health(store_, id_);
  EXPECT_EQ(health.at("status"), "error");
  EXPECT_TRUE(lists(health.at("main_issues"), kEarlyStop));
  // The program's notice is counted as its own, apart from Raven's log.
  EXPECT_EQ(json::write_compact(health.at("tolvane_qa")), R"({"error_count":1,"warning_count":0})");
  EXPECT_EQ(health.at("raven_log").at("error_count"), 0);
  auto diagnosis = diagnostics::diagnose(store_, id_);
  EXPECT_EQ(diagnosis.at("status"), "errors");
  EXPECT_EQ(json::write_compact(diagnosis.at("tolvane_qa").at("errors")), "[\"" + std::string(kEarlyStop) + "\"]");

  // A later good run, or a log that names the error itself, needs no second account of it.
  store_run(execution::ExecutionStatus::Completed, std::nullopt);
  EXPECT_EQ(output_integrity(store_, id_).at("issues").as_array().size(), 0u);
  store_run(execution::ExecutionStatus::Failed, std::string("Raven reported a simulation error: ERROR : bad"));
  write_output("Raven_errors.txt", "ERROR : bad\n");
  EXPECT_EQ(output_integrity(store_, id_).at("issues").as_array().size(), 1u);
  EXPECT_TRUE(lists(diagnostics::diagnose(store_, id_).at("tolvane_qa").at("errors"), kNotRun));
}

// Raven's own output folder is not where it wrote: the notice stands on its own line.
TEST_F(RunNotices, AnIgnoredOutputDirectoryIsALineOfItsOwn) {
  write_output("Hydrographs.csv", "time,date,hour,Sub1 [m3/s]\n0,2001-01-01,00:00:00.00,1\n1,2001-01-02,00:00:00.00,2\n");
  write_output("Raven_errors.txt",
               "WARNING  : ParseMainInputFile: :OutputDirectory command was ignored because directory was specified "
               "from command line.\nSIMULATION COMPLETE :)\n");
  const std::string notice =
      "Raven: :OutputDirectory command was ignored because directory was specified from command line (the program "
      "gives each run its own output folder, so the .rvi's :OutputDirectory is not used).";
  auto integrity = output_integrity(store_, id_);
  EXPECT_TRUE(lists(integrity.at("warnings"), notice)) << json::write_compact(integrity);
  EXPECT_TRUE(lists(run_health(store_, id_).at("main_issues"), notice));
}

// EnSim output (:WriteEnsimFormat) is read like the CSV form: no notice asks to turn it off.
TEST_F(RunNotices, ACompletedEnsimRunNeedsNoNotice) {
  write_output("Raven_errors.txt", std::string(kBannerOnly) + "SIMULATION COMPLETE :)\n");
  write_output("run1_Hydrographs.tb0",
               ":FileType tb0 ASCII EnSim 1.0\n:Format PeriodEnding\n:StartTime 2001-01-01 00:00:00.00\n"
               ":DeltaT 24:00:00.00\n  :ColumnName precip Q_1 Q_2\n  :ColumnUnits mm/d m3/s m3/s\n:EndHeader\n"
               " 0.0 1\n 0 0.8\n 2.5 0.9\n 0 0.85\n");
  auto integrity = output_integrity(store_, id_);
  EXPECT_EQ(integrity.at("hydrographs_file"), "run1_Hydrographs.tb0");
  EXPECT_EQ(integrity.at("ready"), true);
  // Raven's EnSim table names every subbasin but fills only the gauged ones' columns.
  const auto diagnosis = diagnostics::diagnose(store_, id_);
  EXPECT_EQ(json::write_compact(diagnosis.at("findings")).find("missing"), std::string::npos)
      << json::write_compact(diagnosis);
  EXPECT_TRUE(integrity.at("warnings").as_array().empty()) << json::write_compact(integrity);
  EXPECT_EQ(run_health(store_, id_).at("status"), "ok") << json::write_compact(run_health(store_, id_));
}

TEST_F(RunNotices, AdvisoriesAloneAreNoWarning) {
  write_output("Hydrographs.csv", "time,date,hour,Sub1 [m3/s]\n0,2001-01-01,00:00:00.00,1\n1,2001-01-02,00:00:00.00,2\n");
  write_output("Raven_errors.txt", "ADVISORY : one\nADVISORY : two\nSIMULATION COMPLETE :)\n");
  auto integrity = output_integrity(store_, id_);
  EXPECT_EQ(integrity.at("issues").at(0).at("severity"), "info");
  EXPECT_TRUE(integrity.at("warnings").as_array().empty());
  EXPECT_EQ(run_health(store_, id_).at("status"), "ok");
}

}  // namespace
}  // namespace tolvane::testing
