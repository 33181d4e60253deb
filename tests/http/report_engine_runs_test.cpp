// Reports and scenario results over runs of the real Raven 4.12 (../shared/engines) through
// the real server: a model that never ran is never vouched for, a run older than the model
// files is said to be so in every file, every gauge of the two-gauge Nith model goes by its
// own subbasin, and the comparison, the stress tests, the ensemble spread and the report
// charts judge the gauge asked for (the outlet by default). Skips without the fixtures or
// the real engine.
#include "run_support.hpp"
#include "support/json_fields.hpp"
#include "support/office_reading.hpp"
#include "support/real_engines.hpp"

#include "core/atomic_write.hpp"
#include "services/reporting/wording.hpp"
#include "services/project_store/project_store.hpp"
#include "services/scenarios/scenario_hub.hpp"
#include "services/statistics/descriptive.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <tuple>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using boost::json::object;

constexpr auto kBatchLimit = std::chrono::minutes(5);
constexpr std::string_view kNoRun =
    "No run of the model files as they are now has finished, so there are no results to report. Run the model first.";

// The text a reader sees in a report file: PDF through pdftotext, Word and PowerPoint from
// their XML parts with the markup taken out, Markdown as it is.
std::string report_text(const fs::path& file) {
  const auto ext = file.extension().string();
  if (ext == ".pdf") return real_engines_detail::run_shell("pdftotext -layout " + real_engines_detail::quoted(file) + " -").first;
  if (ext == ".docx" || ext == ".pptx") {
    office::Package package(files::read_file(file));
    std::string out;
    static const std::regex tag("<[^>]*>");
    for (const auto& e : package.entries())
      if (e.name.ends_with(".xml")) out += std::regex_replace(package.part(e.name), tag, " ") + "\n";
    return out;
  }
  return files::read_file(file);
}

// White space runs as one space: the writers break long lines where they fit.
std::string flat(std::string text) {
  static const std::regex space("\\s+");
  return std::regex_replace(text, space, " ");
}

class ReportEngineRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLVANE_REQUIRE_FIXTURES();
    TOLVANE_REQUIRE_REAL_ENGINE(real_raven());
    server_ = std::make_unique<TestServer>();
    use_raven_executable(*server_, *real_raven().path);
  }

  std::string open(const std::string& fixture, const std::string& name) {
    return open_model(*server_, tmp_.path() / "models", fixture, name);
  }
  // A project run to its end; answers the final view.
  object run(const std::string& project) const {
    auto r = server_->post_json("/api/execution", start_body(project, *real_raven().path));
    if (r.status != 200) return object{{"status", "refused"}, {"detail", r.body}};
    return wait_run(
        *server_, std::string(r.json().at("execution_id").as_string()),
        [](const object& v) { return !is_active_status(status_of(v)); }, std::chrono::seconds(300));
  }
  object completed_run(const std::string& project) const {
    auto done = run(project);
    EXPECT_EQ(done.at("status"), "completed") << json::write_compact(done);
    return done;
  }
  object preview(const std::string& project, const std::string& rest = "") const {
    auto r = server_->post_json("/api/reporting/preview", R"({"project_id":")" + project + "\"" + rest + "}");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? r.json().as_object() : object{};
  }
  // The text of a generated report of that format.
  std::string generated(const std::string& project, const std::string& format, const std::string& rest = "") const {
    auto r = server_->post_json("/api/reporting/generate",
                                R"({"project_id":")" + project + R"(","format":")" + format + "\"" + rest + "}");
    EXPECT_EQ(r.status, 200) << r.body;
    if (r.status != 200) return "";
    return report_text(server_->store() / "registry" / project / "reports" / str(r.json().at("filename")));
  }

  std::string scenario(const std::string& project, const std::string& name, const std::string& type,
                       const std::string& parameters) const {
    object body{{"name", name}, {"scenario_type", type}, {"parameters", json::parse(parameters)}, {"base_project_id", project}};
    auto r = server_->post_json("/api/scenarios/create", json::write_compact(body));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? str(r.json().at("id")) : "";
  }
  void run_batch(const std::vector<std::string>& ids) const {
    boost::json::array list;
    for (const auto& id : ids) list.emplace_back(id);
    auto r = server_->post_json("/api/scenarios/batch/create",
                                json::write_compact(object{{"name", "Runs"}, {"scenario_ids", list}, {"max_concurrent", 3}}));
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string batch = str(r.json().at("batch_id"));
    ASSERT_TRUE(eventually([&] { return !server_->state().scenarios->is_live(batch); }, kBatchLimit));
    auto view = server_->get("/api/scenarios/batch/" + batch).json();
    ASSERT_EQ(view.at("status"), "complete") << json::write_compact(view);
  }

  TempDir tmp_;  // declared first: the server's tasks end before the models go
  std::unique_ptr<TestServer> server_;
};

// The section records by id: {"available", "reason"}.
std::string reason_of(const object& answer, std::string_view id) {
  for (const auto& r : answer.at("sections").as_array())
    if (r.at("id").as_string() == id) return str(r.at("reason"));
  return "?";
}

const json::value* section(const object& answer, std::string_view id) {
  for (const auto& s : answer.at("document").at("sections").as_array())
    if (s.at("id").as_string() == id) return &s;
  return nullptr;
}

TEST_F(ReportEngineRuns, AModelWhoseRunWasRefusedIsNeverVouchedFor) {
  const auto project = open("Salmon_HBV", "no-observations");
  fs::remove(server_->state().projects->model_dir(project) / "data_obs" / "Salmon-River-Near-Prince-George_Qobs_daily.rvt");
  const auto done = run(project);
  EXPECT_NE(done.at("status"), "completed") << json::write_compact(done);

  const auto answer = preview(project);
  EXPECT_EQ(str(answer.at("run_state").at("status")), "missing");
  EXPECT_EQ(str(answer.at("run_state").at("message")), kNoRun);
  for (const char* id : {"performance", "water_balance"}) EXPECT_EQ(reason_of(answer, id), kNoRun) << id;
  const std::string whole = json::write_compact(answer);
  EXPECT_EQ(whole.find("Raven reported no errors"), std::string::npos) << whole;
  // The warnings section tells of the failed run, or of no run at all, and vouches for nothing.
  if (const auto* warnings = section(answer, "warnings"))
    EXPECT_NE(json::write_compact(*warnings).find(kNoRun), std::string::npos) << json::write_compact(*warnings);
  else
    EXPECT_EQ(reason_of(answer, "warnings"), kNoRun);
  for (const char* format : {"markdown", "pdf"}) {
    const auto text = flat(generated(project, format));
    EXPECT_EQ(text.find("Raven reported no errors"), std::string::npos) << format;
  }
}

// Every requested section stands in every format, with its reason where it has nothing to
// show: a model never run, then run but never calibrated.
TEST_F(ReportEngineRuns, EverySectionWithoutContentKeepsItsHeadingAndReasonInEveryFormat) {
  const auto project = open("Salmon_HBV", "never-run");
  const std::string no_run =
      "No run of the model files as they are now has finished, so there are no results to report. Run the model first.";
  const std::string not_calibrated = "No finished calibration yet.";
  const std::vector<std::pair<std::string, std::string>> never_run{
      {"This model has not been run: the results sections below are empty.", ""},
      {"Performance", no_run},
      {"Water balance", no_run},
      {"Calibration", not_calibrated},
      {"Sensitivity", "Run a sensitivity analysis first."},
      {"Scenarios", "No scenarios yet."},
      {"Model warnings", no_run},
  };
  // The heading, then its reason right after it.
  const auto expect_sections = [](const std::string& text, const std::vector<std::pair<std::string, std::string>>& expected) {
    for (const auto& [heading, reason] : expected) {
      const auto at = text.find(reason.empty() ? heading : heading + " " + reason);
      EXPECT_NE(at, std::string::npos) << heading << " with its reason not in " << text.substr(0, 4000);
    }
  };
  for (const char* format : {"markdown", "pdf", "docx", "pptx"}) {
    SCOPED_TRACE(format);
    // Markdown marks its headings with "#": what follows it is the heading's text.
    std::string text = flat(generated(project, format));
    text = std::regex_replace(text, std::regex("#+ "), "");
    expect_sections(text, never_run);
  }

  completed_run(project);
  const std::vector<std::pair<std::string, std::string>> never_calibrated{
      {"Calibration", not_calibrated},
      {"Sensitivity", "Run a sensitivity analysis first."},
  };
  for (const char* format : {"markdown", "pdf", "docx", "pptx"}) {
    SCOPED_TRACE(format);
    std::string text = flat(generated(project, format, R"(,"report_type":"calibration")"));
    text = std::regex_replace(text, std::regex("#+ "), "");
    EXPECT_NE(text.find("Salmon"), std::string::npos);
    EXPECT_NE(text.find("calibration report"), std::string::npos);
    EXPECT_EQ(text.find("This model has not been run"), std::string::npos);
    expect_sections(text, never_calibrated);
  }
}

TEST_F(ReportEngineRuns, ARunOlderThanTheModelFilesIsSaidToBeSoInEveryFile) {
  const auto project = open("Salmon_HBV", "stale");
  completed_run(project);
  auto answer = preview(project);
  EXPECT_EQ(str(answer.at("run_state").at("status")), "current");
  EXPECT_TRUE(answer.at("run_state").at("message").is_null());
  ASSERT_NE(section(answer, "performance"), nullptr);
  EXPECT_EQ(json::write_compact(answer.at("document")).find("Results are out of date"), std::string::npos);

  // The .rvp and the .rvt saved again through the editor, as a calibration apply or an edit does.
  for (const char* name : {"raven-hbv-salmon.rvp", "raven-hbv-salmon.rvt"}) {
    const std::string route = "/api/models/" + project + "/files/" + name;
    const auto content = str(server_->get(route).json().at("content"));
    auto saved = server_->post_json(route, json::write_compact(object{{"content", content + "\n# edited\n"}}));
    ASSERT_EQ(saved.status, 200) << saved.body;
  }

  answer = preview(project);
  const auto& state = answer.at("run_state");
  EXPECT_EQ(str(state.at("status")), "stale");
  std::vector<std::string> changed;
  for (const auto& f : state.at("changed_files").as_array()) changed.push_back(str(f.at("name")));
  EXPECT_EQ(changed, (std::vector<std::string>{"raven-hbv-salmon.rvp", "raven-hbv-salmon.rvt"}));
  // Both files, the time they were saved and the time of the run, each named as such.
  const std::string note = str(state.at("message"));
  // Timed to the second: a save in the minute of the run still reads as after it.
  EXPECT_TRUE(std::regex_match(note, std::regex("Results are out of date: raven-hbv-salmon\\.rvp was saved at "
                                                "[0-9]{2}:[0-9]{2}:[0-9]{2} UTC and raven-hbv-salmon\\.rvt at "
                                                "[0-9]{2}:[0-9]{2}:[0-9]{2} UTC, after the last run started at "
                                                "[0-9]{2}:[0-9]{2}:[0-9]{2} UTC on "
                                                "[0-9]{4}-[0-9]{2}-[0-9]{2}\\. The results in this report are of the "
                                                "earlier files: run the model again to bring them up to date\\.")))
      << note;
  // One notice under the title; the sections themselves stay as they are.
  EXPECT_EQ(str(answer.at("document").at("notice")), note);
  EXPECT_EQ(json::write_compact(*section(answer, "performance")).find("Results are out of date"), std::string::npos);
  // Every format, and the executive summary too, carries the note.
  for (const char* format : {"markdown", "pdf", "docx", "pptx"}) {
    SCOPED_TRACE(format);
    EXPECT_NE(flat(generated(project, format)).find("Results are out of date: raven-hbv-salmon.rvp was saved at"),
              std::string::npos);
  }
  EXPECT_NE(flat(generated(project, "markdown", R"(,"report_type":"executive")")).find("Results are out of date"),
            std::string::npos);

  // A new run makes the results current again.
  completed_run(project);
  EXPECT_EQ(str(preview(project).at("run_state").at("status")), "current");
}

// A good run, then a run with an engine that fails on the same files, then a failed run of
// edited files: every report opens with the failure, its time and Raven's reason, and which
// run the figures are of; the executive summary says it first; the failed run's messages
// stand apart from those of the run the results are of.
TEST_F(ReportEngineRuns, AFailedLastRunIsSaidFirstWithTheRunTheFiguresAreOf) {
  const auto project = open("Salmon_HBV", "failed-last");
  completed_run(project);
  const fs::path failing = tmp_.path() / "failing-raven";
  // Raven itself to the program's questions of which engine it is; a run exits with code 1.
  write_script(failing, "[ \"$2\" = -o ] && exit 1\nexec " + real_engines_detail::quoted(*real_raven().path) + " \"$@\"");
  const auto run_with = [&](const std::string& exe, const std::string& extra = "") {
    auto r = server_->post_json("/api/execution", start_body(project, exe, extra));
    EXPECT_EQ(r.status, 200) << r.body;
    return wait_run(*server_, std::string(r.json().at("execution_id").as_string()),
                    [](const object& v) { return !is_active_status(status_of(v)); });
  };
  EXPECT_EQ(str(run_with(failing.string()).at("status")), "failed");

  const std::string stamp = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} UTC";
  const std::string failed = "The last run, at " + stamp + ", failed: Raven exited with code 1\\. The figures in this report "
                             "are of the run before it, at " + stamp + " on this machine\\.";
  auto answer = preview(project);
  EXPECT_EQ(str(answer.at("run_state").at("failed_run").at("reason")), "Raven exited with code 1");
  EXPECT_TRUE(std::regex_match(str(answer.at("document").at("notice")),
                               std::regex(failed + " That run was made on the model files as they are now\\.")))
      << str(answer.at("document").at("notice"));
  for (const char* format : {"markdown", "pdf", "docx", "pptx"}) {
    SCOPED_TRACE(format);
    // The notice under the title, then the summary's first finding, before its scores.
    const std::string text = flat(generated(project, format, R"(,"report_type":"executive")"));
    std::smatch first;
    ASSERT_TRUE(std::regex_search(text, first, std::regex(failed))) << text.substr(0, 2000);
    const std::string rest = first.suffix();
    const auto again = rest.find("failed: Raven exited with code 1");
    const auto nse = rest.find("NSE of");
    EXPECT_NE(again, std::string::npos) << text.substr(0, 3000);
    EXPECT_LT(again, nse) << text.substr(0, 3000);
    EXPECT_NE(flat(generated(project, format)).find("failed: Raven exited with code 1. The figures in this report are of the run "
                                                    "before it"),
              std::string::npos);
  }

  // The files edited so that Raven stops at a file it cannot find: the notice says both.
  const fs::path rvt = server_->state().projects->model_dir(project) / "raven-hbv-salmon.rvt";
  write_file(rvt, read_file(rvt) + "\n:RedirectToFile missing_forcing.rvt\n");
  EXPECT_EQ(str(run_with(*real_raven().path, ",\"force\":true").at("status")), "failed");
  answer = preview(project);
  const std::string notice = str(answer.at("document").at("notice"));
  EXPECT_TRUE(std::regex_search(notice, std::regex("^The last run, at " + stamp + ", failed: .*missing_forcing\\.rvt")))
      << notice;
  EXPECT_NE(notice.find("They are out of date: raven-hbv-salmon.rvt was saved at"), std::string::npos) << notice;
  // Its messages apart, under a caption of their own, from those of the run the results are of.
  const std::string warnings = json::write_compact(*section(answer, "warnings"));
  const auto failed_messages = warnings.find("Messages of the last run, at ");
  const auto older_messages = warnings.find("Messages of the run at ");
  EXPECT_NE(failed_messages, std::string::npos) << warnings;
  EXPECT_NE(older_messages, std::string::npos) << warnings;
  EXPECT_LT(warnings.find("missing_forcing.rvt"), older_messages) << warnings;
  EXPECT_EQ(warnings.find("missing_forcing.rvt", older_messages), std::string::npos) << warnings;
}

// Raven's last row is stamped with the end of the last step, the day after the last day
// simulated: no report of any type or format prints that stamp where a period's last day is
// meant, and each names the last day. Nor is the initial state's row dated the day before
// the start.
TEST_F(ReportEngineRuns, NoReportPrintsThePeriodsExclusiveEnd) {
  struct Case {
    const char* fixture;
    const char* last_day;
    const char* exclusive_end;
    const char* before_start;
  };
  for (const auto& c : {Case{"Nith", "2004-09-29", "2004-09-30", "2002-09-30"},
                        Case{"Salmon_HBV", "2010-12-31", "2011-01-01", "1953-12-31"}}) {
    SCOPED_TRACE(c.fixture);
    const auto project = open(c.fixture, std::string(c.fixture) + "-dates");
    completed_run(project);
    const auto melt = scenario(project, "Melt 3", "parameters", R"({"parameter_values": {"MELT_FACTOR": 3}})");
    const auto melt4 = scenario(project, "Melt 4", "parameters", R"({"parameter_values": {"MELT_FACTOR": 4}})");
    run_batch({melt, melt4});  // two runs: the batch has an ensemble spread and its figure
    for (const char* type : {"technical", "calibration", "executive"})
      for (const char* format : {"markdown", "pdf", "docx", "pptx"}) {
        SCOPED_TRACE(std::string(type) + " " + format);
        const std::string text = flat(generated(project, format, std::string(R"(,"report_type":")") + type + "\""));
        EXPECT_NE(text.find(c.last_day), std::string::npos) << text.substr(0, 3000);
        // The spread's figure caption ends on the last day, as the text over it.
        if (const auto spread = text.rfind("Ensemble spread at"); spread != std::string::npos) {
          EXPECT_NE(text.find(std::string("to ") + c.last_day, spread), std::string::npos) << text.substr(spread, 600);
        }
        for (const char* day : {c.exclusive_end, c.before_start}) {
          const auto at = text.find(day);
          EXPECT_EQ(at, std::string::npos) << text.substr(at == std::string::npos ? 0 : (at > 300 ? at - 300 : 0), 600);
        }
      }
  }
}

// Nith gauges subbasins 36 (Sub36, upstream) and 43 (Sub43, the outlet).
// Raven's NSE of each observation file of a gauge, by file, from its Diagnostics.csv.
std::map<std::string, double> ravens_nse_by_file(const fs::path& output, std::string_view series) {
  std::map<std::string, double> out;
  fs::path file;
  for (const auto& e : fs::directory_iterator(output))
    if (e.path().filename().string().ends_with("Diagnostics.csv")) file = e.path();
  std::istringstream in(files::read_file(file));
  std::vector<std::string> header;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> cells;
    std::istringstream row(line);
    for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
    if (header.empty()) {
      header = cells;
      continue;
    }
    const auto nse = std::find(header.begin(), header.end(), "DIAG_NASH_SUTCLIFFE") - header.begin();
    if (cells.size() > static_cast<std::size_t>(nse) && cells[0] == series) out[cells[1]] = std::stod(cells[nse]);
  }
  return out;
}

// A gauge with two observation files: Raven writes two observed columns of one header and
// scores each file on its own. Every table names each row by its file, and each row carries
// the scores Raven printed for that file.
TEST_F(ReportEngineRuns, TwoObservationFilesOfOneGaugeAreNamedApartInEveryTable) {
  const auto project = open("Nith", "nith");
  const fs::path model = server_->state().projects->model_dir(project);
  // Readings of the same gauge, a tenth above the recorder's, in a file of their own.
  std::istringstream canning(files::read_file(model / "CanningObservedFlows.rvt"));
  std::string readings = ":ObservationData HYDROGRAPH 43 m3/s # manual readings\n  2002-10-01 00:00:00 1.0 366\n";
  std::string line;
  std::getline(canning, line);
  std::getline(canning, line);
  for (int day = 0; day < 365 && std::getline(canning, line); ++day)
    readings += "  " + fmt::format("{:.3f}", std::stod(line) * 1.1) + "\n";
  readings += "  -1.2345\n:EndObservationData\n";
  write_file(model / "CanningManualReadings.rvt", readings);
  const std::string rvt = files::read_file(model / "Nith.rvt");
  const std::string redirect = ":RedirectToFile CanningObservedFlows.rvt";
  ASSERT_NE(rvt.find(redirect), std::string::npos);
  write_file(model / "Nith.rvt", std::regex_replace(rvt, std::regex(redirect), redirect + "\r\n:RedirectToFile CanningManualReadings.rvt"));
  completed_run(project);

  const auto printed = ravens_nse_by_file(server_->state().projects->output_dir(project), "HYDROGRAPH_ALL[43]");
  ASSERT_EQ(printed.size(), 2u);
  auto metrics = server_->get("/api/results/" + project + "/metrics").json();
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& p : metrics.at("pair_metrics").as_array()) {
    pairs.emplace_back(str(p.at("subbasin_id")), p.at("observed_file").is_string() ? str(p.at("observed_file")) : "null");
    if (pairs.back().first != "43") continue;
    for (const auto& m : p.at("metrics").as_array()) {
      if (m.at("name") != "NSE") continue;
      EXPECT_EQ(m.at("value").to_number<double>(), printed.at(pairs.back().second)) << pairs.back().second;
    }
  }
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"36", "NewHamburgObservedFlows.rvt"},
                                                                      {"43", "CanningObservedFlows.rvt"},
                                                                      {"43", "CanningManualReadings.rvt"}}));

  auto answer = preview(project);
  const std::string data = json::write_compact(*section(answer, "data"));
  const std::string performance = json::write_compact(*section(answer, "performance"));
  for (const char* row : {R"x(["Sub43 (subbasin 43)","CanningObservedFlows.rvt","730",)x",
                          R"x(["Sub43 (subbasin 43)","CanningManualReadings.rvt","365",)x"})
    EXPECT_NE(data.find(row), std::string::npos) << data;
  for (const char* row : {R"x(["Sub36 (subbasin 36)","0.344",)x", R"x(["Sub43 (subbasin 43), CanningObservedFlows.rvt",)x",
                          R"x(["Sub43 (subbasin 43), CanningManualReadings.rvt",)x",
                          "Sub43 (subbasin 43) from CanningObservedFlows.rvt; Sub43 (subbasin 43) from "
                          "CanningManualReadings.rvt."})
    EXPECT_NE(performance.find(row), std::string::npos) << performance;
}

TEST_F(ReportEngineRuns, EachNithGaugeGoesByItsOwnSubbasinAndTheOutletIsJudgedByDefault) {
  const auto project = open("Nith", "nith");
  completed_run(project);

  // The pairs of the scores and of the calibration launcher.
  auto metrics = server_->get("/api/results/" + project + "/metrics").json();
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& p : metrics.at("pair_metrics").as_array()) pairs.emplace_back(str(p.at("subbasin_id")), str(p.at("observed_label")));
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"36", "Sub36 (observed) [m3/s]"},
                                                                      {"43", "Sub43 (observed) [m3/s]"}}));
  auto launcher = server_->get("/api/calibration/projects/" + project + "/pairs");
  ASSERT_EQ(launcher.status, 200) << launcher.body;
  std::vector<std::string> ids;
  const auto launched = launcher.json();
  for (const auto& p : launched.at("pairs").as_array()) ids.push_back(str(p.at("subbasin_id")));
  EXPECT_EQ(ids, (std::vector<std::string>{"36", "43"}));

  // The report's tables name both, its charts the outlet unless asked otherwise.
  auto answer = preview(project);
  const std::string data = json::write_compact(*section(answer, "data"));
  const std::string performance = json::write_compact(*section(answer, "performance"));
  // Each gauge by its subbasin's name and id and the observation file it is scored against.
  for (const char* row : {R"x(["Sub36 (subbasin 36)","NewHamburgObservedFlows.rvt","730","Sub36 [m³/s]"])x",
                          R"x(["Sub43 (subbasin 43)","CanningObservedFlows.rvt","730","Sub43 [m³/s]"])x"})
    EXPECT_NE(data.find(row), std::string::npos) << data;
  for (const char* row : {R"x(["Sub36 (subbasin 36)","0.344",)x", R"x(["Sub43 (subbasin 43)","0.345",)x",
                          "Observed flows: Sub36 (subbasin 36) from NewHamburgObservedFlows.rvt; Sub43 (subbasin 43) from "
                          "CanningObservedFlows.rvt."})
    EXPECT_NE(performance.find(row), std::string::npos) << performance;
  // The hydrograph and the flow-duration curves name their gauge in their titles.
  const auto chart_series = [](const object& a) {
    std::string out;
    for (const auto& b : section(a, "performance")->at("blocks").as_array())
      if (b.at("type") == "chart") out += str(b.at("chart").at("title")) + "\n";
    return out;
  };
  EXPECT_NE(chart_series(answer).find("Sub43"), std::string::npos);
  EXPECT_EQ(chart_series(answer).find("Sub36"), std::string::npos);
  const auto upstream = preview(project, R"(,"gauge":"36")");
  EXPECT_NE(chart_series(upstream).find("Sub36"), std::string::npos);
  EXPECT_EQ(chart_series(upstream).find("Sub43"), std::string::npos);
  auto refused = server_->post_json("/api/reporting/preview", R"({"project_id":")" + project + R"(","gauge":"99"})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body,
            R"({"detail":"This model has no gauge at subbasin 99: its hydrographs have the gauges 36, 43."})");

  // A parameter scenario compared at each gauge, by default at the outlet.
  const auto beta = scenario(project, "Beta 2", "parameters", R"({"parameter_values": {"HBV_BETA": 2}})");
  const auto other = scenario(project, "Beta 3", "parameters", R"({"parameter_values": {"HBV_BETA": 3}})");
  run_batch({beta, other});
  const auto compared = [&](const std::string& gauge) {
    auto r = server_->request("POST", "/api/scenarios/compare?scenario_ids=" + beta + "&scenario_ids=" + other +
                                          "&include_hydrographs=false" + (gauge.empty() ? "" : "&gauge=" + gauge));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json().as_object();
  };
  const auto outlet = compared(""), sub36 = compared("36"), sub43 = compared("43");
  EXPECT_EQ(json::write_compact(outlet.at("gauge")), R"({"subbasin_id":"43","name":"Sub43"})");
  EXPECT_EQ(json::write_compact(sub36.at("gauge")), R"({"subbasin_id":"36","name":"Sub36"})");
  EXPECT_EQ(json::write_compact(outlet.at("gauges")),
            R"([{"subbasin_id":"36","name":"Sub36"},{"subbasin_id":"43","name":"Sub43"}])");
  const auto nse = [](const object& a) { return a.at("scenarios").at(0).at("metrics").at("NSE").to_number<double>(); };
  EXPECT_EQ(nse(outlet), nse(sub43));
  EXPECT_NE(nse(outlet), nse(sub36));
  // The outlet's score is the one Raven writes for Sub43 in the scenario's Diagnostics.csv.
  const fs::path out43 = str(server_->get("/api/scenarios/" + beta).json().at("last_output_path"));
  std::string diagnostics;
  for (const auto& e : fs::directory_iterator(out43))
    if (e.path().filename().string().ends_with("Diagnostics.csv")) diagnostics = files::read_file(e.path());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(diagnostics, m, std::regex(R"(HYDROGRAPH_ALL\[43\],[^,]*,([-0-9.eE]+))")))
      << diagnostics.substr(0, 400);
  EXPECT_NEAR(nse(outlet), std::stod(m[1].str()), 2e-6);
  // Its flows are over the run's 730 days: Raven's initial state (time 0, precipitation
  // "---") is no day of it.
  std::vector<double> outlet_days;
  for (const auto& e : fs::directory_iterator(out43)) {
    if (!e.path().filename().string().ends_with("Hydrographs.csv")) continue;
    std::istringstream lines(files::read_file(e.path()));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> cells;
      std::istringstream row(line);
      for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
      if (cells.size() > 6 && cells[0] != "time" && cells[3] != "---") outlet_days.push_back(std::stod(cells[6]));
    }
  }
  ASSERT_EQ(outlet_days.size(), 730u);
  const auto& flows = outlet.at("scenarios").at(0).at("flow_summary");
  double sum = 0;
  for (double v : outlet_days) sum += v;
  EXPECT_NEAR(flows.at("mean").to_number<double>(), sum / 730, 1e-9);
  std::sort(outlet_days.begin(), outlet_days.end());
  EXPECT_DOUBLE_EQ(flows.at("low_flow_q95").to_number<double>(), statistics::quantile_sorted(outlet_days, 0.05));
  auto bad = server_->request("POST", "/api/scenarios/compare?scenario_ids=" + beta + "&gauge=99");
  EXPECT_EQ(bad.status, 400) << bad.body;

  // The ensemble spread and a stress test's flows follow the gauge too.
  const auto spread = [&](const std::string& extra) {
    auto r = server_->post_json("/api/scenarios/ensemble-spread",
                                R"({"project_id":")" + project + R"(","scenario_ids":[")" + beta + R"(",")" + other +
                                    "\"]" + extra + "}");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json().as_object();
  };
  const auto spread_outlet = spread(""), spread36 = spread(R"(,"gauge":"36")");
  EXPECT_EQ(json::write_compact(spread_outlet.at("gauge")), R"({"subbasin_id":"43","name":"Sub43"})");
  EXPECT_EQ(json::write_compact(spread36.at("gauge")), R"({"subbasin_id":"36","name":"Sub36"})");
  EXPECT_GT(spread_outlet.at("mean").at(100).to_number<double>(), spread36.at("mean").at(100).to_number<double>());
  EXPECT_TRUE(spread_outlet.at("period_note").is_null());

  // The report's scenario figures are the comparison's and the spread's at the report's
  // gauge: the outlet by default, the upstream gauge when asked for inside the options.
  const auto rounded = [](double v) { return reporting::wording::number(v); };
  const auto change = [](double v, double base) { return reporting::wording::change_percent((v - base) / std::fabs(base) * 100); };
  for (const auto& [extra, compared_at, spread_at] :
       {std::tuple{std::string(), outlet, spread_outlet}, std::tuple{std::string(R"(,"options":{"gauge":"36"})"), sub36, spread36}}) {
    SCOPED_TRACE(extra);
    const auto report = preview(project, R"(,"sections":["scenarios"])" + extra);
    const auto* scenarios = section(report, "scenarios");
    ASSERT_NE(scenarios, nullptr);
    const json::array* table = nullptr;
    std::string ensemble_facts;
    for (const auto& b : scenarios->at("blocks").as_array()) {
      if (str(b.at("type")) == "table" && str(b.at("columns").at(0)) == "Run") table = &b.at("rows").as_array();
      if (str(b.at("type")) == "facts") ensemble_facts += json::write_compact(b.at("items"));
    }
    ASSERT_NE(table, nullptr) << json::write_compact(*scenarios);
    ASSERT_EQ(table->size(), 3u);
    const auto& base = compared_at.at("baseline").at("flow_summary");
    const auto& base_period = compared_at.at("baseline").at("period");
    // Every run covers the baseline's period, named once, from its first to its last day
    // (not the stamp that closes the last step).
    const std::string period = str(base_period.at("start")) + " to " + str(base_period.at("last_day"));
    EXPECT_NE(str(base_period.at("last_day")), str(base_period.at("end")));
    EXPECT_NE(json::write_compact(*scenarios).find("Every run covers " + period + ", its first to its last simulated day."),
              std::string::npos);
    for (std::size_t i = 0; i < 2; ++i) {
      // The report lists the scenarios in the order the scenario list has them.
      const auto& row = table->at(i + 1).as_array();
      const json::value* found = nullptr;
      for (const auto& e : compared_at.at("scenarios").as_array())
        if (str(e.at("name")) == str(row.at(0))) found = &e;
      ASSERT_NE(found, nullptr) << str(row.at(0));
      const auto& entry = *found;
      EXPECT_EQ(str(entry.at("period").at("start")) + " to " + str(entry.at("period").at("last_day")), period);
      std::size_t column = 1;
      for (const char* key : {"mean", "peak", "low_flow_q95"}) {
        const double v = entry.at("flow_summary").at(key).to_number<double>();
        const double b = base.at(key).to_number<double>();
        EXPECT_EQ(str(row.at(column)), rounded(v) + " (" + change(v, b) + ")") << key;
        ++column;
      }
      EXPECT_EQ(str(row.at(4)), reporting::wording::score(entry.at("metrics").at("NSE").to_number<double>()));
    }
    // The mean of the days' medians: Raven's first row, its initial state, is no day's flow.
    double median = 0;
    std::size_t n = 0;
    const auto& medians = spread_at.at("median").as_array();
    for (std::size_t i = 1; i < medians.size(); ++i)
      if (medians[i].is_number()) median += medians[i].to_number<double>(), ++n;
    EXPECT_NE(ensemble_facts.find(rounded(median / static_cast<double>(n)) + " m\u00b3/s"), std::string::npos)
        << ensemble_facts;
  }

  // A stress test's cells hold the flows of the gauge asked for; its names, with their minus
  // signs, print in the PDF as they read.
  object grid{{"name", "Stress"}, {"scenario_type", "climate_change"}, {"base_project_id", project},
              {"parameters", json::parse(R"({"stress_grid":{"temperature_deltas":[2],"precipitation_factors":[0.9]}})")}};
  auto created = server_->post_json("/api/scenarios/create", json::write_compact(grid));
  ASSERT_EQ(created.status, 200) << created.body;
  const auto members = created.json().at("ensemble_member_ids");
  ASSERT_EQ(members.as_array().size(), 1u);
  const std::string member = str(members.at(0));
  run_batch({member});
  const auto member_record = server_->get("/api/scenarios/" + member).json();
  const std::string group = str(member_record.at("parameters").at("stress_group"));
  const auto cell_mean = [&](const std::string& gauge) {
    auto r = server_->get("/api/scenarios/stress-tests/" + group + "?project_id=" + project +
                          (gauge.empty() ? "" : "&gauge=" + gauge));
    EXPECT_EQ(r.status, 200) << r.body;
    const auto detail = r.json();
    return std::make_pair(json::write_compact(detail.at("gauge")),
                          detail.at("cells").at(0).at("flow_summary").at("mean").to_number<double>());
  };
  const auto [outlet_gauge, outlet_mean] = cell_mean("");
  const auto [upstream_gauge, upstream_mean] = cell_mean("36");
  EXPECT_EQ(outlet_gauge, R"({"subbasin_id":"43","name":"Sub43"})");
  EXPECT_EQ(upstream_gauge, R"({"subbasin_id":"36","name":"Sub36"})");
  EXPECT_GT(outlet_mean, upstream_mean);
  const std::string name = str(member_record.at("name"));
  EXPECT_NE(name.find("\u2212"), std::string::npos) << name;
  // The PDF's embedded font prints the minus sign as itself.
  const auto pdf = flat(generated(project, "pdf", R"(,"sections":["scenarios"])"));
  EXPECT_NE(pdf.find(flat(name)), std::string::npos) << name << " not in " << pdf.substr(0, 2000);
}

// Under :SuppressOutputICs Raven writes no row for the state at the start: its first row
// closes the first day. Every report still gives the run one first day, the model's start,
// that of every figure: each report of such a run reads as that of the same model with its
// initial state, the option's own note apart, in every format the day after the start is
// never given as the run's first, and the scenario table and the ensemble spread start where
// the hydrographs do.
TEST_F(ReportEngineRuns, ARunWithoutItsInitialStateHasOneFirstDay) {
  struct Case {
    const char* fixture;
    const char* start;
    const char* day_after;
  };
  for (const auto& c : {Case{"Nith", "2002-10-01", "2002-10-02"}, Case{"Salmon_HBV", "1954-01-01", "1954-01-02"}}) {
    SCOPED_TRACE(c.fixture);
    std::map<bool, std::string> projects;
    for (const bool suppressed : {false, true}) {
      const std::string name = std::string(c.fixture) + (suppressed ? "-b" : "-a");
      projects[suppressed] = open(c.fixture, name);
      if (suppressed)
        for (const auto& e : fs::directory_iterator(tmp_.path() / "models" / name))
          if (e.path().extension() == ".rvi") files::atomic_write(e.path(), files::read_file(e.path()) + "\n:SuppressOutputICs\n");
      completed_run(projects[suppressed]);
      const auto melt = scenario(projects[suppressed], "Melt 3", "parameters", R"({"parameter_values": {"MELT_FACTOR": 3}})");
      const auto melt4 = scenario(projects[suppressed], "Melt 4", "parameters", R"({"parameter_values": {"MELT_FACTOR": 4}})");
      run_batch({melt, melt4});
    }
    // The first row of the suppressed run's hydrographs is the end of the first day.
    const auto first_row = [&](bool suppressed) {
      std::istringstream rows(files::read_file(server_->state().projects->output_dir(projects[suppressed]) /
                                               (std::string(c.fixture) == "Nith" ? "run1_Hydrographs.csv" : "Hydrographs.csv")));
      std::string header, row;
      std::getline(rows, header);
      std::getline(rows, row);
      return row;
    };
    ASSERT_NE(first_row(true).find(c.day_after), std::string::npos) << first_row(true);
    ASSERT_NE(first_row(false).find(c.start), std::string::npos) << first_row(false);

    // The run's times and the project's own name are all the two reports may differ by.
    const auto comparable = [&](std::string text, bool suppressed) {
      // Markdown escapes the name's "_".
      std::string name = std::regex_replace(std::string(c.fixture), std::regex("_"), "\\\\?_");
      text = std::regex_replace(text, std::regex(name + (suppressed ? "-b" : "-a")), "MODEL");
      text = std::regex_replace(text, std::regex("[0-9]{2}:[0-9]{2}(:[0-9]{2})?"), "TIME");
      return std::regex_replace(text, std::regex(" Raven wrote no initial state \\(:SuppressOutputICs\\)[^.]*\\."), "");
    };
    for (const char* type : {"technical", "calibration", "executive"}) {
      SCOPED_TRACE(type);
      const std::string kind = std::string(R"(,"report_type":")") + type + "\"";
      const std::string suppressed = generated(projects[true], "markdown", kind);
      const std::string a = comparable(suppressed, true), b = comparable(generated(projects[false], "markdown", kind), false);
      const auto differ = std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
      EXPECT_TRUE(a == b) << "from: " << a.substr(static_cast<std::size_t>(differ > 200 ? differ - 200 : 0), 400) << "\nand: "
                      << b.substr(static_cast<std::size_t>(differ > 200 ? differ - 200 : 0), 400);
      if (std::string(type) == "technical") {
        EXPECT_NE(suppressed.find(std::string("Every run covers ") + c.start), std::string::npos);
        EXPECT_NE(suppressed.find(std::string("from ") + c.start + " to"), std::string::npos);
      }
      for (const char* format : {"markdown", "pdf", "docx", "pptx"}) {
        SCOPED_TRACE(format);
        const std::string text = flat(generated(projects[true], format, kind));
        EXPECT_NE(text.find(c.start), std::string::npos) << text.substr(0, 2000);
        const auto at = text.find(c.day_after);
        EXPECT_EQ(at, std::string::npos) << text.substr(at == std::string::npos ? 0 : (at > 300 ? at - 300 : 0), 600);
      }
    }
  }
}


// A long run is drawn as a span in full beside its monthly means: on an hourly or 15-minute
// copy of a model, that figure's title, the ensemble spread's text and facts and the monthly
// regime's note name the model's steps, never days, in every type and format; a daily
// model's keep their words.
TEST_F(ReportEngineRuns, FiguresOfASubDailyRunGoByItsStepsAndADailyRunsKeepTheirWords) {
  struct Case {
    const char* fixture;
    const char* step;      // none: the fixture as it is
    const char* duration;  // long enough that the run is drawn in parts
    std::vector<std::string> said;
    std::vector<std::string> never;
    const char* log_nse_count;  // how the scenario table counts the log NSE's records
  };
  const std::vector<std::string> daily_words{"day by day", "daily median", "over the days with", "log NSE with the days"};
  const std::vector<Case> cases{
      {"Irondequoit", "1:00:00", "100", {"hour by hour", "Mean of the hourly median", "over the hourly steps with", "log NSE with the hourly steps"}, daily_words,
       "[0-9] hourly steps\\)"},
      {"Irondequoit", "0:15:00", "45", {"in 15-minute steps", "Mean of the 15-minute median", "over the 15-minute steps with"},
       daily_words, "[0-9] 15-minute steps\\)"},
      // Within one month there is no regime to draw, nor a note on it.
      {"Irondequoit", "0:15:00", "30", {"in 15-minute steps"}, {"day by day", "The monthly regime"}, "[0-9] 15-minute steps\\)"},
      {"Salmon_HBV", nullptr, nullptr, daily_words, {"hour by hour", "hourly median", "steps with both"}, "[0-9]\u00a0d\\)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + (c.step ? c.step : "daily"));
    const std::string name = std::string(c.fixture) + "-" + (c.step ? c.duration : "daily");
    const auto project = open(c.fixture, name);
    if (c.step) {
      const fs::path rvi = tmp_.path() / "models" / name / (std::string(c.fixture) + ".rvi");
      std::string text = files::read_file(rvi);
      text = std::regex_replace(text, std::regex(":Duration[^\\n]*"), std::string(":Duration ") + c.duration);
      text = std::regex_replace(text, std::regex(":TimeStep[^\\n]*"), std::string(":TimeStep ") + c.step);
      files::atomic_write(rvi, text);
    }
    completed_run(project);
    const auto melt = scenario(project, "Melt 3", "parameters", R"({"parameter_values": {"MELT_FACTOR": 3}})");
    const auto melt4 = scenario(project, "Melt 4", "parameters", R"({"parameter_values": {"MELT_FACTOR": 4}})");
    run_batch({melt, melt4});
    for (const char* type : {"technical", "executive"})
      for (const std::string format : {"markdown", "pdf", "docx", "pptx"}) {
        SCOPED_TRACE(std::string(type) + " " + format);
        const std::string text = flat(generated(project, format, std::string(R"(,"report_type":")") + type + "\""));
        ASSERT_NE(text.find("Hydrograph at"), std::string::npos) << text.substr(0, 3000);
        if (std::string_view(type) == "technical") {
          for (const auto& words : c.said) EXPECT_NE(text.find(words), std::string::npos) << words << "\n" << text.substr(0, 3000);
          // pdftotext reads a table's wrapped cells line by line, between the other columns'.
          if (format != "pdf") {
            EXPECT_TRUE(std::regex_search(text, std::regex(c.log_nse_count))) << text.substr(0, 3000);
          }
        }
        for (const auto& words : c.never) {
          const auto at = text.find(words);
          EXPECT_EQ(at, std::string::npos) << words << ": " << text.substr(at == std::string::npos ? 0 : (at > 300 ? at - 300 : 0), 600);
        }
        if (c.step) {
          std::smatch day_count;
          EXPECT_FALSE(std::regex_search(text, day_count, std::regex("[0-9](\\s|\u00a0)d\\)"))) << day_count.str();
        }
      }
  }
}

}  // namespace
}  // namespace tolvane::testing
