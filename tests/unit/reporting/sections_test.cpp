// The rules the report sections share: metric cells, block rows of Raven files, and the
// overview's reading of the model's directives.
#include "services/reporting/sections.hpp"
#include "services/reporting/step_days.hpp"
#include "services/results/step_day.hpp"
#include "services/reporting/wording.hpp"

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "services/calibration/session_store.hpp"
#include "services/project_store/project_store.hpp"
#include "services/scenarios/comparison.hpp"
#include "services/scenarios/records.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <fstream>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

using namespace tolvane;
using namespace tolvane::reporting;
namespace fs = std::filesystem;

namespace {

const std::string kDash = "\u2014";

TEST(MetricCell, TakesTheMetricOfExactlyThatNormalisedName) {
  struct Case {
    results::FitMetrics metrics;
    const char* name;
    std::string cell;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      // A longer name holding the asked one is another score.
      {{{"LOG_NSE", 0.9, ""}, {"NSE", 0.5, ""}}, "NSE", "0.500"},
      {{{"LOG_NSE", 0.9, ""}}, "NSE", kDash},
      {{{"log-nse", 0.9, ""}}, "LOG_NSE", "0.900"},
      // A score of a subset of the days says how many beside it.
      {{{"LOG_NSE", -1.99, "", "computed", 7139}}, "LOG_NSE", "\u22121.99 (7,139 d)"},
      {{{"R\u00b2", 0.81, ""}}, "R2", "0.810"},
      {{{"r2", 0.81, ""}}, "R2", "0.810"},
      {{{"peak error", 12, ""}}, "PEAK_ERROR", "12.0"},
      {{{"NSE", 0.3571400917653411, ""}}, "NSE", "0.357"},  // rounded for reading
      {{{"PBIAS", -12.34, ""}}, "PBIAS", "\u221212.3"},
      // A match without a finite number is passed over.
      {{{"NSE", nan, ""}, {"NSE", 0.25, ""}}, "NSE", "0.250"},
      {{}, "NSE", kDash},
      // A score keeps its three figures, so that 0.7 beside 0.701 reads as well known.
      {{{"R2", 0.7, ""}}, "R2", "0.700"},
  };
  for (const auto& c : cases) EXPECT_EQ(metric_cell(c.metrics, c.name, 1440), c.cell) << c.name;
  // On a model of shorter steps the count is of steps, never of days.
  EXPECT_EQ(metric_cell({{"LOG_NSE", -1.99, "", "computed", 45072}}, "LOG_NSE", 60), "\u22121.99 (45,072 hourly steps)");
}

// Counts of the run's records, and figures drawn through them, are named by its time step:
// only a daily model's are days.
TEST(Records, CountsOfRecordsAreNamedByTheTimeStep) {
  struct Case {
    std::optional<long> minutes;
    std::size_t n;
    const char* text;
    const char* head;
    const char* through_time;  // a figure of the records
    const char* each;          // a value of each record
  };
  for (const auto& c : {Case{1440, 7139, "7,139 days", "Days", "day by day", "daily"},
                        Case{std::nullopt, 1, "1 day", "Days", "day by day", "daily"},
                        Case{60, 45072, "45,072 hourly steps", "Hourly steps", "hour by hour", "hourly"},
                        Case{15, 28800, "28,800 15-minute steps", "15-minute steps", "in 15-minute steps", "15-minute"},
                        Case{180, 1, "1 3-hourly step", "3-hourly steps", "in 3-hourly steps", "3-hourly"},
                        Case{2880, 10, "10 2-day steps", "2-day steps", "in 2-day steps", "2-day"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(wording::records(c.n, c.minutes), c.text);
    EXPECT_EQ(wording::records_head(c.minutes), c.head);
    EXPECT_EQ(wording::step_by_step(c.minutes), c.through_time);
    EXPECT_EQ(wording::each_step(c.minutes), c.each);
  }
  // A sentence says the days a sub-daily run's steps fall on; a step of a day or more fills its days.
  EXPECT_EQ(wording::records(45072, 60, 1880), "45,072 hourly steps on 1,880 days");
  EXPECT_EQ(wording::records(1, 15, 1), "1 15-minute step on 1 day");
  EXPECT_EQ(wording::records(7139, 1440, 7139), "7,139 days");
  EXPECT_EQ(wording::records(10, 2880, 20), "10 2-day steps");
}

// A row holds the step that ends at its stamp: the one at midnight is of the day before, and
// a count of rows' days counts each day once, whatever the order of the rows.
TEST(StepDays, RowsFallOnTheDaysTheySimulate) {
  hydrograph_csv::Timestamps stamps;
  for (const char* s : {"2000-01-01 00:00:00", "2000-01-01 12:00:00", "2000-01-02 00:00:00", "2000-01-02 12:00:00",
                        "2000-01-03 00:00:00", "not a date", "2000-01-05"})
    stamps.push_back(s);
  const StepDays days(stamps);
  struct Case {
    std::vector<std::size_t> rows;
    std::size_t days;
  };
  for (const auto& c : {Case{{}, 0}, Case{{0}, 1}, Case{{1, 2}, 1}, Case{{1, 2, 3, 4}, 2}, Case{{4, 1, 3, 2}, 2},
                        Case{{0, 1}, 2}, Case{{5}, 0}, Case{{6}, 1}, Case{{1, 5, 6, 99}, 2}})
    EXPECT_EQ(days.days_of(c.rows), c.days) << ::testing::PrintToString(c.rows);
  EXPECT_EQ(days.days_where(1, 7, [](std::size_t) { return true; }), 3u);
  EXPECT_EQ(*results::simulated_day("2000-03-01 00:00:00"), std::chrono::year{2000} / 2 / 29);
}

class Overview : public ::testing::Test {
 protected:
  tolvane::testing::TempDir tmp_;
  project_store::ProjectStore store_{tmp_.path() / "store"};
  SectionInputs inputs_{store_};
  std::string id_ = create();

  std::string create() {
    project_store::ProjectCreate c;
    c.name = "Bow";
    c.model_type = "HBV";
    return store_.create(c).id;
  }
  void write_model(const std::string& extension, const std::string& text) const {
    const fs::path dir = store_.model_dir(id_);
    fs::create_directories(dir);
    std::ofstream(dir / ("model." + extension), std::ios::binary) << text;
  }
  // The overview's facts after the model directives, and its process rows.
  std::pair<std::vector<std::pair<std::string, std::string>>, std::vector<std::vector<std::string>>> overview(
      bool tables = true) const {
    SectionContext context{inputs_, id_, {}, {}, std::nullopt, true, tables};
    auto result = build_section(context, "overview");
    const auto& blocks = std::get<std::vector<report_documents::Block>>(result);
    std::pair<std::vector<std::pair<std::string, std::string>>, std::vector<std::vector<std::string>>> out;
    for (const auto& b : blocks) {
      if (const auto* f = std::get_if<report_documents::Block::Facts>(&b.content))
        for (const auto& item : f->items)
          if (item.first != "Project" && item.first != "Model" && item.first != "Main input file" &&
              item.first != "Simulation period" && item.first != "Duration")
            out.first.push_back(item);
      if (const auto* t = std::get_if<report_documents::Block::Table>(&b.content)) out.second = t->rows;
    }
    return out;
  }
};

TEST_F(Overview, ModelDirectivesAsFacts) {
  struct Case {
    std::string lines;
    std::vector<std::pair<std::string, std::string>> facts;
  };
  const std::vector<Case> cases{
      {":TimeStep 1.0", {{"Time step", "1 day"}}},
      {":TimeStep 0.041666667", {{"Time step", "1 hour"}}},
      {":TimeStep 0.25", {{"Time step", "6 hours"}}},
      // Raven ignores a command in another letter case.
      {":timestep 3", {}},
      // Raven's hh:mm:ss form reads as the same words.
      {":TimeStep 24:00:00", {{"Time step", "1 day"}}},
      {":TimeStep 00:30:00", {{"Time step", "30 minutes"}}},
      {":TimeStep 01:00:00", {{"Time step", "1 hour"}}},
      {":TimeStep soon", {{"Time step", "soon"}}},
      // The first line decides, even when it has no value.
      {":Calendar\n:Calendar GREGORIAN", {}},
      {":SoilModel SOIL_MULTILAYER   3 # three layers\n# :Routing ROUTE_NONE",
       {{"Soil model", "SOIL_MULTILAYER (several soil layers), 3 layers"}}},
      {":Evaporation PET_OUDIN\n:Routing ROUTE_DIFFUSIVE_WAVE",
       {{"Channel routing", "ROUTE_DIFFUSIVE_WAVE (diffusive wave)"},
        {"Evapotranspiration", "PET_OUDIN (Oudin, from temperature)"}}},
  };
  for (const auto& c : cases) {
    write_model("rvi", c.lines + "\n");
    write_model("rvh", "");
    EXPECT_EQ(overview().first, c.facts) << c.lines;
  }
  // Raven reads a file the .rvi redirects to as the .rvi's own lines.
  std::ofstream(store_.model_dir(id_) / "options.rvi", std::ios::binary) << ":TimeStep 0.25\n";
  write_model("rvi", ":RedirectToFile options.rvi\n");
  EXPECT_EQ(overview().first, (std::vector<std::pair<std::string, std::string>>{{"Time step", "6 hours"}}));
}

TEST_F(Overview, ProcessTableAndCounts) {
  write_model("rvi",
              ":HydrologicProcesses\n"
              "  :ProcessGroup\n"
              "    :Baseflow BASE_LINEAR SOIL[1] SURFACE_WATER extra\n"
              "  :EndProcessGroup\n"
              "  :-->Overflow RAVEN_DEFAULT SNOW_LIQ PONDED_WATER\n"
              "  ::Precipitation PRECIP_RAVEN\n"
              "  NOT_A_PROCESS x y z\n"
              "  ::\n"
              ":EndHydrologicProcesses\n"
              ":Infiltration INF_HBV PONDED_WATER MULTIPLE\n");
  write_model("rvh", ":SubBasins\n :Attributes A\n :Units u\n 1\n 2\n 3\n:EndSubBasins\n:HRUs\n:EndHRUs\n");
  const auto [facts, rows] = overview();
  EXPECT_EQ(facts, (std::vector<std::pair<std::string, std::string>>{{"Subbasins", "3"}}));
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"Baseflow", "BASE_LINEAR (linear reservoir)",
                                                           "SOIL[1] (soil layer 2)", "SURFACE_WATER (surface water)"},
                                                          {"Precipitation", "PRECIP_RAVEN (rain and snow to the surface)", "", ""},
                                                          {"", "", "", ""}}));
  EXPECT_TRUE(overview(false).second.empty());
}

// A report handed only the project store shows no hub's work: no calibration and no run,
// each with its reason, rather than failing.
TEST_F(Overview, SectionsWithoutTheHubsSayThereIsNothingOfTheirs) {
  // A finished calibration on disk that only a calibration hub would list.
  calibration::CalibrationSession finished;
  finished.calibration_id = "c1";
  finished.project_id = id_;
  finished.status = "completed";
  finished.best_objective = 0.7;
  calibration::persist(store_, finished);
  SectionContext context{inputs_, id_, {}, {}, std::nullopt, true, true};
  EXPECT_EQ(std::get<std::string>(build_section(context, "calibration")), "No finished calibration yet.");
  EXPECT_EQ(read_run_state(store_, inputs_.runs, id_).kind, RunState::Kind::Missing);
}

TEST(Dispatch, UnknownIdsGiveTheirReason) {
  tolvane::testing::TempDir tmp;
  project_store::ProjectStore store(tmp.path() / "store");
  const SectionInputs inputs{store};
  SectionContext context{inputs, "nope", {}, {}, std::nullopt, true, true};
  EXPECT_EQ(std::get<std::string>(build_section(context, "Overview")), "Unknown section Overview.");
  EXPECT_EQ(std::get<std::string>(build_section(context, "overview")), "Project not found");
}

// A reader that failed makes the section's reason, and leaves the section, the part and
// the cause in the log.
TEST(Failures, AFailedReaderIsTheSectionsReasonAndIsLogged) {
  tolvane::testing::TempDir tmp;
  project_store::ProjectStore store(tmp.path() / "store");
  const SectionInputs inputs{store};
  SectionContext context{inputs, "nope", {}, {}, std::nullopt, true, true};
  context.run_state.kind = RunState::Kind::Current;
  context.run_read_failure = "Hydrographs.csv is no Raven output.";
  context.sensitivity_failure = "The file is not UTF-8.";
  const std::pair<const char*, const char*> reasons[] = {
      {"performance", "The scores could not be computed: Hydrographs.csv is no Raven output."},
      {"sensitivity", "The last sensitivity analysis could not be read: The file is not UTF-8."},
  };
  for (const auto& [id, reason] : reasons) EXPECT_EQ(std::get<std::string>(build_section(context, id)), reason) << id;

  auto captured = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  const auto log = logging::get("tolvane::reporting");
  log->sinks().push_back(captured);
  EXPECT_EQ(std::get<std::string>(build_section(context, "overview")), "Project not found");
  log->sinks().pop_back();
  const auto lines = captured->last_formatted();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("report section overview: loading the project failed: Project not found"), std::string::npos)
      << lines[0];
}

// What no reader can name (memory run out, a library's own exception) fails the report with a
// sentence rather than leaving a section whose text is an exception's name.
TEST(Failures, AFaultThatIsNoReadersFailsTheReportWithASentence) {
  const auto failure = [](std::exception_ptr error) -> std::string {
    try {
      section_text::logged_failure("data", "The table of observed series", error);
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Internal);
      return e.text();
    }
    return "none";
  };
  EXPECT_EQ(failure(std::make_exception_ptr(std::bad_alloc())),
            "The report could not be made: the table of observed series failed, as the program ran out of memory; "
            "close other programs and make the report again. Nothing was written.");
  const std::string other = failure(std::make_exception_ptr(std::runtime_error("basic_string::_M_create")));
  EXPECT_EQ(other.find("basic_string"), std::string::npos) << other;
  EXPECT_TRUE(other.starts_with("The report could not be made: the table of observed series failed")) << other;
  // A reader's error names the file: it stays the section's reason.
  EXPECT_EQ(section_text::logged_failure("data", "the observed series",
                                         std::make_exception_ptr(AppError::io_reason("Hydrographs.csv", "read", "it is empty."))),
            "Could not read Hydrographs.csv: it is empty.");
}

}  // namespace

// The report's scenario table marks a run made on other model files than the baseline's, and
// says under it what to do.
TEST_F(Overview, TheScenarioTableMarksRunsOnOtherModelFiles) {
  write_model("rvp", ":GlobalParameter HBV_BETA 2.5\n");
  const auto run_scenario = [&](const std::string& name) {
    scenarios::ScenarioCreate c{name, std::nullopt, "custom", nullptr, id_};
    scenarios::Scenario s = scenarios::find(store_, std::string(scenarios::create(store_, c).at("id").as_string()));
    const fs::path out = scenarios::output_dir(store_, s);
    fs::create_directories(out);
    std::ofstream(out / "Hydrographs.csv", std::ios::binary)
        << "time,date,hour,precip [mm/day],basin [m3/s]\n0,2000-01-01,00:00:00,---,1.5\n1,2000-01-02,00:00:00,0,2\n";
    s.status = "complete";
    s.last_run_status = "complete";
    s.last_output_path = out.string();
    s.last_run_model_files = scenarios::model_files_now(store_, id_);
    scenarios::save(store_, s);
  };
  run_scenario("Warm +2");
  write_model("rvp", ":GlobalParameter HBV_BETA 3.44\n");
  run_scenario("Decade");

  SectionContext context{inputs_, id_, {}, {}, std::nullopt, true, true};
  const auto result = build_section(context, "scenarios");
  const auto& blocks = std::get<std::vector<report_documents::Block>>(result);
  std::vector<std::string> runs;
  std::string notes;
  for (const auto& b : blocks) {
    if (const auto* t = std::get_if<report_documents::Block::Table>(&b.content); t && t->columns.front() == "Run")
      for (const auto& row : t->rows) runs.push_back(row.front());
    if (const auto* n = std::get_if<report_documents::Block::Note>(&b.content)) notes += n->text + "\n";
  }
  EXPECT_EQ(runs, (std::vector<std::string>{"Baseline (the model's last run)", "Decade", "Warm +2 (other model files)"}));
  EXPECT_NE(notes.find("Warm +2 was made on other model files than the baseline's"), std::string::npos) << notes;
}

// The scenario table's log NSE says the days it is computed on, both flows above zero.
TEST_F(Overview, TheScenarioTableGivesLogNseWithItsDays) {
  scenarios::ScenarioCreate c{"Dry spells", std::nullopt, "custom", nullptr, id_};
  scenarios::Scenario s = scenarios::find(store_, std::string(scenarios::create(store_, c).at("id").as_string()));
  const fs::path out = scenarios::output_dir(store_, s);
  fs::create_directories(out);
  std::ofstream hydrographs(out / "Hydrographs.csv", std::ios::binary);
  hydrographs << "time,date,hour,precip [mm/day],basin [m3/s],basin (observed) [m3/s]\n";
  for (int day = 0; day < 10; ++day)  // the simulated flow is zero on 3 of the 10 days
    hydrographs << day << ",2000-01-" << (day < 9 ? "0" : "") << day + 1 << ",00:00:00," << (day ? "0" : "---") << ","
                << (day % 3 == 1 ? 0.0 : 2.0 + day) << "," << 2.5 + day << "\n";
  hydrographs.close();
  s.status = "complete";
  s.last_run_status = "complete";
  s.last_output_path = out.string();
  scenarios::save(store_, s);

  SectionContext context{inputs_, id_, {}, {}, std::nullopt, true, true};
  const auto result = build_section(context, "scenarios");
  const auto& blocks = std::get<std::vector<report_documents::Block>>(result);
  const report_documents::Block::Table* table = nullptr;
  for (const auto& b : blocks)
    if (const auto* t = std::get_if<report_documents::Block::Table>(&b.content); t && t->columns.front() == "Run") table = t;
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->columns.back(), "log NSE");
  ASSERT_EQ(table->rows.size(), 2u);
  const std::string cell = table->rows[1].back();
  EXPECT_TRUE(cell.ends_with(" (7\u00a0d)")) << cell;  // the unit stays with its number
}
