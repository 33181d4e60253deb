#include "../unit/model_runner/run_helpers.hpp"
#include "support/test_server.hpp"

#include "core/atomic_write.hpp"
#include "core/json.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"
#include "services/results/display_thinning.hpp"
#include "services/results/output_tables.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <functional>
#include <future>
#include <set>
#include <thread>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

double printed(double v, int digits) { return std::round(v * std::pow(10.0, digits)) / std::pow(10.0, digits); }

// A managed project in the test's store; its output folder gets a copy of a fixture run.
class ResultsRoutes : public ::testing::Test {
 protected:
  TestServer server_;
  std::string id_;
  fs::path workspace_;

  void SetUp() override {
    auto r = server_.post_json("/api/projects", R"({"name":"Results"})");
    ASSERT_EQ(r.status, 201) << r.body;
    id_ = std::string(r.json().at("id").as_string());
    workspace_ = std::string(r.json().at("workspace_path").as_string());
  }

  fs::path output() const { return workspace_ / "output"; }
  fs::path input() const { return workspace_ / "input"; }
  std::string url(const std::string& rest) const { return "/api/results/" + id_ + rest; }

  void copy_run(const std::string& run, const std::vector<std::string>& leave_out = {}) {
    fs::path from = *fixtures_dir() / "raven-output" / run;
    for (const auto& e : fs::directory_iterator(from)) {
      auto name = e.path().filename().string();
      if (std::find(leave_out.begin(), leave_out.end(), name) == leave_out.end()) fs::copy_file(e.path(), output() / name);
    }
  }

  HttpResponse put_override(const std::string& body, const std::string& query = "") {
    return server_.put_json(url("/pair-overrides") + query, body);
  }
};

TEST_F(ResultsRoutes, HydrographsOfEveryFixtureRun) {
  TOLVANE_REQUIRE_FIXTURES();
  struct Case {
    const char* run;
    std::vector<std::pair<std::string, std::string>> series;  // variable, role
    const char* first_stamp;
  };
  const Case cases[] = {
      {"Irondequoit",
       {{"precip [mm/day]", "forcing"}, {"Irondequoit [m3/s]", "simulated"}, {"Irondequoit (observed) [m3/s]", "observed"}},
       "2000-01-01"},
      {"Nith",
       {{"precip [mm/day]", "forcing"},
        {"Sub36 [m3/s]", "simulated"},
        {"Sub36 (observed) [m3/s]", "observed"},
        {"Sub43 [m3/s]", "simulated"},
        {"Sub43 (observed) [m3/s]", "observed"}},
       "2002-10-01"},
      {"Salmon_GR4J",
       {{"precip [mm/day]", "forcing"}, {"gr4j-salmon [m3/s]", "simulated"}, {"gr4j-salmon (observed) [m3/s]", "observed"}},
       "1954-01-01"},
      {"Salmon_HBV", {{"precip [mm/day]", "forcing"}, {"hbv [m3/s]", "simulated"}, {"hbv (observed) [m3/s]", "observed"}},
       "1954-01-01"},
  };
  for (const auto& c : cases) {
    fs::remove_all(output());
    fs::create_directories(output());
    copy_run(c.run);
    auto r = server_.get(url("/hydrographs"));
    ASSERT_EQ(r.status, 200) << c.run;
    EXPECT_EQ(r.header("content-type"), "application/json");
    // Sent in pieces, the answer is still the series list's JSON text, byte for byte.
    EXPECT_EQ(r.body, json::write_compact(r.json())) << c.run;
    EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
    auto body = r.json();
    const auto& list = body.as_array();
    ASSERT_EQ(list.size(), c.series.size()) << c.run;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto& s = list[i].as_object();
      EXPECT_EQ(s.at("variable").as_string(), c.series[i].first);
      EXPECT_EQ(s.at("role").as_string(), c.series[i].second);
      EXPECT_EQ(s.at("unit").as_string(), i == 0 ? "mm/d" : "m³/s");
      EXPECT_EQ(s.at("source").as_string().ends_with("Hydrographs.csv"), true);
      EXPECT_EQ(s.at("timestamps").as_array()[0].as_string(), c.first_stamp);
      EXPECT_EQ(s.at("timestamps").as_array().size(), s.at("values").as_array().size());
    }
    // The time-0 row: "---" precipitation and an empty observation are null.
    EXPECT_TRUE(list[0].at("values").as_array()[0].is_null());
    EXPECT_TRUE(list[2].at("values").as_array()[0].is_null());
  }
  // A query on the route is not read, even a malformed one.
  EXPECT_EQ(server_.get(url("/hydrographs?a=1&a=2&%zz")).body, server_.get(url("/hydrographs")).body);
}

TEST_F(ResultsRoutes, MetricsAgreeWithRavensDiagnostics) {
  TOLVANE_REQUIRE_FIXTURES();
  copy_run("Salmon_HBV");
  auto r = server_.get(url("/metrics"));
  ASSERT_EQ(r.status, 200) << r.body;
  auto answer = r.json();
  EXPECT_EQ(answer.at("default_pair_id").as_string(), "obs-sim-0");
  EXPECT_EQ(printed(answer.at("nash_sutcliffe").as_double(), 6), 0.608339);
  EXPECT_EQ(printed(answer.at("rmse").as_double(), 3), 29.435);
  EXPECT_EQ(answer.at("metrics").as_array()[0].at("name").as_string(), "NSE");
  EXPECT_EQ(answer.at("metrics").as_array().size(), 8u);
  EXPECT_EQ(answer.at("pairs").to_number<std::uint64_t>(), 19122u);
  // Other query keys are ignored; the same key twice is refused before any work.
  EXPECT_EQ(server_.get(url("/metrics?run_id=abc")).body, r.body);
  auto twice = server_.get(url("/metrics?period=a&period=b"));
  EXPECT_EQ(twice.status, 400);
  EXPECT_NE(twice.body.find("period"), std::string::npos) << twice.body;
  EXPECT_EQ(twice.body.find("detail"), std::string::npos);
}

TEST_F(ResultsRoutes, MetricsPerEvaluationPeriod) {
  TOLVANE_REQUIRE_FIXTURES();
  copy_run("Salmon_HBV");
  for (const auto& e : fs::directory_iterator(*fixtures_dir() / "raven-models/Salmon_HBV"))
    fs::copy(e.path(), input() / e.path().filename(), fs::copy_options::recursive);
  std::string rvi = files::read_file(input() / "raven-hbv-salmon.rvi");
  write_text(input() / "raven-hbv-salmon.rvi",
             rvi + "\n:EvaluationPeriod CALIBRATION 1960-01-01 1969-12-31\n:EvaluationPeriod, VALIDATION, 1970-01-01, "
                   "1979-12-31\n");

  auto periods = server_.get(url("/evaluation-periods"));
  EXPECT_EQ(periods.body, R"({"project_id":")" + id_ +
                              R"(","periods":[{"name":"CALIBRATION","start":"1960-01-01","end":"1969-12-31"},)"
                              R"({"name":"VALIDATION","start":"1970-01-01","end":"1979-12-31"}]})");

  // Rows after 1960-01-01 00:00 up to 1969-12-31 00:00 with both values.
  auto cal = server_.get(url("/metrics?period=calibration")).json();
  EXPECT_EQ(cal.at("pairs").to_number<std::uint64_t>(), 3520u);
  auto val = server_.get(url("/metrics?period=VALIDATION")).json();
  EXPECT_NE(val.at("nash_sutcliffe"), cal.at("nash_sutcliffe"));
  auto whole = server_.get(url("/metrics")).body;
  EXPECT_EQ(server_.get(url("/metrics?period=ALL")).body, whole);
  EXPECT_EQ(server_.get(url("/metrics?period=nope")).body, whole);
  EXPECT_EQ(server_.get(url("/metrics?period=")).body, whole);
}

TEST_F(ResultsRoutes, RavensDiagnosticsWhenHydrographOutputIsOff) {
  TOLVANE_REQUIRE_FIXTURES();
  copy_run("Salmon_HBV", {"Hydrographs.csv"});
  auto answer = server_.get(url("/metrics")).json();
  EXPECT_EQ(answer.at("source").as_string(), "raven_diagnostics");
  EXPECT_EQ(answer.at("nash_sutcliffe").as_double(), 0.608339);
  EXPECT_EQ(answer.at("rmse").as_double(), 29.435);
  EXPECT_EQ(answer.at("message").as_string(), "Scores from Raven's Diagnostics.csv; hydrograph output is turned off.");
  EXPECT_EQ(answer.at("diagnostics_series").as_array()[0].at("label").as_string(), "Hydrograph, subbasin 1");
  EXPECT_EQ(server_.get(url("/metrics?period=CAL")).json().at("message").as_string(),
            "No hydrograph series available yet (no Hydrographs.csv or Hydrographs.tb0 in " + output().string() + ")");
}

TEST_F(ResultsRoutes, PairOverrideUpdate) {
  write_text(output() / "Hydrographs.csv",
             "date,Sub1 (observed),Sub2 (observed),Sub1,Sub2\n"
             "2000-01-01,1,2,1.5,2.5\n2000-01-02,2,3,2.5,3.5\n2000-01-03,4,1,3,2\n");
  auto r = put_override(R"({"pair_id":"obs-sim-1","simulated_column":" Sub1 ","period":"ignored"})", "?period=all");
  ASSERT_EQ(r.status, 200) << r.body;
  auto answer = r.json();
  EXPECT_EQ(answer.at("pair_metrics").as_array()[1].at("pairing_source").as_string(), "override");
  EXPECT_EQ(json::write_compact(answer.at("pair_overrides")), R"({"obs-sim-1":"Sub1"})");
  EXPECT_EQ(r.body, server_.get(url("/metrics?period=all")).body);
  fs::path stored = server_.store() / "registry" / id_ / "performance-pair-overrides.json";
  EXPECT_EQ(files::read_file(stored), "{\n  \"obs-sim-1\": \"Sub1\"\n}");

  // null, missing or blank columns clear the choice.
  for (const char* body : {R"({"pair_id":"obs-sim-1","simulated_column":null})", R"({"pair_id":"obs-sim-1"})",
                           R"({"pair_id":"obs-sim-1","simulated_column":"  "})"}) {
    put_override(R"({"pair_id":"obs-sim-1","simulated_column":"Sub1"})");
    EXPECT_EQ(put_override(body).status, 200) << body;
    EXPECT_EQ(files::read_file(stored), "{}") << body;
  }
}

TEST_F(ResultsRoutes, PairOverrideRefusals) {
  write_text(output() / "Hydrographs.csv", "date,Sub1 (observed),Sub1\n2000-01-01,1,2\n");
  struct Case {
    std::string body;
    std::string content_type;
    int status;
    std::string text;  // the answer's start
  };
  const Case cases[] = {
      {R"({"pair_id":" "})", "application/json", 400, R"({"detail":"pair_id is required"})"},
      {R"({"pair_id":"obs-sim-0","simulated_column":"Sub9"})", "application/json", 400,
       R"({"detail":"Unknown simulated column: Sub9"})"},
      {R"({"pair_id":"obs-sim-0","simulated_column":"Sub1"})", "text/plain", 415, ""},
      {R"({"simulated_column":"Sub1"})", "application/json", 422, ""},
      {R"({"pair_id":null})", "application/json", 422, ""},
      {R"({"pair_id":5})", "application/json", 422, ""},
      {"{not json", "application/json", 400, ""},
  };
  for (const auto& c : cases) {
    auto r = server_.request("PUT", url("/pair-overrides"), c.body, c.content_type);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body.rfind(c.text, 0), 0u) << r.body;
    if (c.text.empty()) {
      EXPECT_EQ(r.body.find("detail"), std::string::npos) << r.body;
    }
  }
  EXPECT_FALSE(fs::exists(server_.store() / "registry" / id_ / "performance-pair-overrides.json"));
  // A refused request leaves the write lock free.
  EXPECT_EQ(put_override(R"({"pair_id":"obs-sim-0","simulated_column":"Sub1"})").status, 200);
  EXPECT_EQ(server_.request("POST", url("/metrics"), "{}", "application/json").status, 405);
}

TEST_F(ResultsRoutes, ConcurrentOverridesAreBothStored) {
  write_text(output() / "Hydrographs.csv", "date,A (observed),B (observed),A,B\n2000-01-01,1,2,3,4\n");
  auto first = std::async(std::launch::async,
                          [&] { return put_override(R"({"pair_id":"obs-sim-0","simulated_column":"B"})").status; });
  auto second = std::async(std::launch::async,
                           [&] { return put_override(R"({"pair_id":"obs-sim-1","simulated_column":"A"})").status; });
  EXPECT_EQ(first.get(), 200);
  EXPECT_EQ(second.get(), 200);
  EXPECT_EQ(json::write_compact(server_.get(url("/metrics")).json().at("pair_overrides")),
            R"({"obs-sim-0":"B","obs-sim-1":"A"})");
}

TEST_F(ResultsRoutes, OutputFilesListAndRead) {
  TOLVANE_REQUIRE_FIXTURES();
  copy_run("Nith");
  fs::create_directories(output() / "sub");
  auto list = server_.get(url("/files")).json().as_array();
  std::set<std::string> names;
  for (const auto& e : list) names.insert(std::string(e.at("filename").as_string()));
  EXPECT_EQ(names.size(), 9u);
  EXPECT_TRUE(names.contains("run1_Diagnostics.csv"));
  EXPECT_FALSE(names.contains("sub"));

  auto file = server_.get(url("/files/run1_Diagnostics.csv"));
  ASSERT_EQ(file.status, 200) << file.body;
  auto o = file.json();
  EXPECT_EQ(o.at("filename").as_string(), "run1_Diagnostics.csv");
  EXPECT_EQ(o.at("content").as_string(), files::read_file(output() / "run1_Diagnostics.csv"));
  EXPECT_EQ(server_.get(url("/files/run1_Diagnostics.csv?x=1&x=2&%")).body, file.body);

  auto escaped = server_.get(url("/files/..%2Fmetadata.json"));
  EXPECT_EQ(escaped.status, 404);
  EXPECT_EQ(escaped.body, R"({"detail":"File not found: metadata.json"})");
  auto dots = server_.get(url("/files/%2E%2E"));
  EXPECT_EQ(dots.status, 400);
  EXPECT_EQ(dots.body, R"({"detail":"Invalid filename"})");
  EXPECT_EQ(server_.get(url("/files/sub")).status, 400);
}

TEST_F(ResultsRoutes, UnknownProjectsAndEmptyFolders) {
  for (const char* route : {"/hydrographs", "/files", "/metrics", "/evaluation-periods", "/files/x.csv"}) {
    auto r = server_.get("/api/results/no-such-project" + std::string(route));
    EXPECT_EQ(r.status, 404) << route;
    EXPECT_EQ(r.body, R"({"detail":"Project not found"})") << route;
  }
  EXPECT_EQ(server_.get(url("/hydrographs")).body, "[]");
  EXPECT_EQ(server_.get(url("/files")).body, "[]");
  EXPECT_EQ(server_.get(url("/evaluation-periods")).body, R"({"project_id":")" + id_ + R"(","periods":[]})");
  EXPECT_TRUE(server_.get(url("/metrics")).json().at("message").as_string().starts_with(
      "No hydrograph series available yet (no Hydrographs.csv or Hydrographs.tb0 in "));
  // A percent-escaped id reaches the service decoded.
  std::string escaped = id_;
  escaped.replace(0, 1, "%" + [&] {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(id_[0]));
    return std::string(buf);
  }());
  EXPECT_EQ(server_.get("/api/results/" + escaped + "/hydrographs").status, 200);
}

// A file of zeros (as a crash can leave one, sparse) or of binary bytes is not a Raven
// output: every route that reads the hydrographs refuses it at once, without reading it
// whole; a small blank file is still an output without series.
TEST_F(ResultsRoutes, AHydrographFileWithoutAHeaderIsRefusedAtOnce) {
  const std::string refusal =
      "Hydrographs.csv in the output folder is not a Raven output file: it does not start with a line of column "
      "names. Run the model again to write it anew.";
  const fs::path file = output() / "Hydrographs.csv";
  const auto zeros = [&] {
    std::ofstream(file, std::ios::binary | std::ios::trunc).close();
    fs::resize_file(file, std::uintmax_t{1} << 30);
  };
  const auto binary = [&] { write_text(file, std::string("\x7F" "ELF\x02\x01\x01\0\0\0,time\n1,2\n", 20)); };
  for (const auto& make : {std::function<void()>(zeros), std::function<void()>(binary)}) {
    make();
    for (const char* route : {"/hydrographs", "/metrics"}) {
      auto r = server_.get(url(route));
      EXPECT_EQ(r.status, 409) << route << " " << r.body.substr(0, 200);
      EXPECT_EQ(r.body, json::write_compact(json::object{{"detail", refusal}})) << route;
    }
  }
  write_text(file, "\n \n");
  EXPECT_EQ(server_.get(url("/hydrographs")).body, "[]");
}

// A file that starts as a table and then holds a gigabyte of NUL bytes (sparse, as a crash
// or a full disk leaves one), or a line of megabytes, is no table Raven writes: every route
// that reads it refuses it at once, with a sentence naming it, and the diagnosis says so.
TEST_F(ResultsRoutes, AnOutputThatIsNoTableIsRefusedAtOnceNamingIt) {
  const fs::path file = output() / "Hydrographs.csv";
  const std::string header = "time,date,hour,precip [mm/day],Gauge [m3/s],Gauge (observed) [m3/s]\n"
                             "0,2000-01-01,00:00:00,1.5,10,11\n";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string why;
  };
  const std::vector<Case> cases{
      {"a hole of NUL bytes",
       [&] {
         write_text(file, header);
         fs::resize_file(file, std::uintmax_t{1} << 30);
       },
       "NUL bytes from byte " + std::to_string(header.size()) + " on, as a file cut short by a crash or a full disk does"},
      {"a line of 17 MB", [&] { write_text(file, header + "1," + std::string(17 << 20, '7') + "\n2,3\n"); },
       "a line longer than 16 MB"},
  };
  for (const auto& c : cases) {
    c.make();
    const std::string refusal = "Hydrographs.csv is not a table Raven writes: it holds " + c.why +
                                ". Run the model again to write it anew.";
    for (const std::string& route : {url("/hydrographs"), url("/metrics"), url("/flow-duration"), url("/residuals"),
                                    url("/monthly-bias"), "/api/projects/" + id_ + "/analysis-series"}) {
      const auto r = server_.get(route);
      EXPECT_EQ(r.status, 409) << c.what << " " << route << " " << r.body.substr(0, 200);
      EXPECT_EQ(r.body, json::write_compact(json::object{{"detail", refusal}})) << c.what << " " << route;
    }
    const auto diagnosed = server_.post_json("/api/diagnostics/diagnose", R"({"project_id":")" + id_ + "\"}");
    ASSERT_EQ(diagnosed.status, 200) << diagnosed.body.substr(0, 300);
    EXPECT_EQ(json::write_compact(diagnosed.json().at("tolvane_qa").at("errors")),
              json::write_compact(json::array{json::value(refusal)}))
        << c.what;
  }
}

// A generated run: a day a row from 1980, one simulated and one observed flow.
std::string generated_hydrographs(int days, double scale) {
  std::string text = "time,date,hour,precip [mm/day],Gauge [m3/s],Gauge (observed) [m3/s]\n";
  for (int d = 0; d < days; ++d) {
    const int year = 1980 + d / 365, day = d % 365;
    text += std::to_string(d) + "," + std::to_string(year) + "-" + (day / 28 % 12 + 1 < 10 ? "0" : "") +
            std::to_string(day / 28 % 12 + 1) + "-" + (day % 28 + 1 < 10 ? "0" : "") + std::to_string(day % 28 + 1) +
            ",0:00:00,1.5," + std::to_string(scale * (10 + d % 97)) + "," + std::to_string(scale * (11 + d % 89)) + "\n";
  }
  return text;
}

// A parse the test holds waits this long at most for the program's own counters.
constexpr auto kHoldLimit = std::chrono::minutes(3);

// The output tables are the program's own: each test leaves them as it found them.
class OutputMemory : public ResultsRoutes {
 protected:
  void SetUp() override {
    ResultsRoutes::SetUp();
    tables().forget();
    budget_ = tables().budget();
  }
  void TearDown() override {
    tables().set_parse_hook({});
    tables().set_budget(budget_);
    tables().forget();
  }
  static results::OutputTables& tables() { return results::output_tables(); }

  std::uint64_t budget_ = 0;
};

// What this process has read from files so far.
std::uint64_t bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// Every stage of a diagnosis asks for the hydrographs (the flow checks, the non-finite
// count, the scores), and two for the storage file: each is read once.
TEST_F(OutputMemory, ADiagnosisReadsEachOutputFileOnce) {
  write_text(output() / "Hydrographs.csv", generated_hydrographs(100000, 1.0));
  write_text(output() / "WatershedStorage.csv",
             "time,date,hour,Snow [mm],Total [mm]\n0,1980-01-01,00:00:00,1,2\n1,1980-01-02,00:00:00,nan,3\n");
  const std::uint64_t size = fs::file_size(output() / "Hydrographs.csv");
  const std::uint64_t before = bytes_read();
  const auto r = server_.post_json("/api/diagnostics/diagnose", R"({"project_id":")" + id_ + "\"}");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::write_compact(r.json().at("tolvane_qa").at("errors")),
            R"(["WatershedStorage.csv: 1 infinite or not-a-number value in Snow [mm]"])");
  const std::uint64_t read = bytes_read() - before;
  EXPECT_GE(read, size);
  EXPECT_LT(read, size + size / 2) << read << " bytes read for a file of " << size;
}

// The four requests of a results page read one file: the first parses it while the other
// three wait for that parse, and all four answer as they would alone.
TEST_F(OutputMemory, RequestsForOneUnchangedFileShareOneParse) {
  write_text(output() / "Hydrographs.csv", generated_hydrographs(3000, 1.0));
  const auto alone_hydrographs = server_.get(url("/hydrographs"));
  const auto alone_metrics = server_.get(url("/metrics"));
  ASSERT_EQ(alone_hydrographs.status, 200) << alone_hydrographs.body.substr(0, 300);
  ASSERT_EQ(alone_metrics.status, 200) << alone_metrics.body.substr(0, 300);
  // A changed file is parsed anew (the time stamp alone tells it apart).
  write_text(output() / "Hydrographs.csv", generated_hydrographs(3000, 1.0));
  tables().forget();

  std::atomic<bool> joined{false};
  tables().set_parse_hook([&] { joined = eventually([] { return tables().joined_waiting() == 3; }, kHoldLimit); });
  const auto parses = tables().parses_started();
  std::vector<std::future<HttpResponse>> answers;
  for (const char* route : {"/hydrographs", "/metrics", "/hydrographs", "/metrics"})
    answers.push_back(std::async(std::launch::async, [this, route] { return server_.get(url(route)); }));
  std::vector<HttpResponse> got;
  for (auto& a : answers) got.push_back(a.get());

  EXPECT_TRUE(joined);
  EXPECT_EQ(tables().parses_started() - parses, 1u);
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].status, 200);
    EXPECT_EQ(got[i].body, i % 2 == 0 ? alone_hydrographs.body : alone_metrics.body);
  }
}

// Two files that do not fit in the budget together are read one after the other; the
// table kept from the first read gives its room to the second.
TEST_F(OutputMemory, ParsesThatWouldOverrunTheBudgetWaitForRoom) {
  auto other = server_.post_json("/api/projects", R"({"name":"Other"})");
  ASSERT_EQ(other.status, 201) << other.body;
  const std::string other_id(other.json().at("id").as_string());
  const fs::path other_output = fs::path(std::string(other.json().at("workspace_path").as_string())) / "output";
  const std::string text = generated_hydrographs(3000, 1.0);
  write_text(output() / "Hydrographs.csv", text);
  write_text(other_output / "Hydrographs.csv", generated_hydrographs(3000, 2.0));
  tables().set_budget(results::OutputTables::parse_estimate(text.size()) * 3 / 2);

  std::atomic<int> active{0}, most{0};
  std::atomic<bool> second_waited{false};
  std::atomic<int> started{0};
  tables().set_parse_hook([&] {
    most = std::max(most.load(), ++active);
    if (++started == 1) second_waited = eventually([] { return tables().waiting_for_room() == 1; }, kHoldLimit);
    --active;
  });
  auto first = std::async(std::launch::async, [&] { return server_.get(url("/hydrographs")); });
  ASSERT_TRUE(eventually([&] { return started.load() == 1; }, kHoldLimit));
  auto second = server_.get("/api/results/" + other_id + "/hydrographs");
  EXPECT_EQ(first.get().status, 200);
  EXPECT_EQ(second.status, 200) << second.body.substr(0, 300);
  EXPECT_TRUE(second_waited);
  EXPECT_EQ(most.load(), 1);
}

// A run rewrites its output: the table kept of the file's older version is let go before
// the new version is parsed, so that the parse can reuse its memory. The kept table of
// another file stays for its next reader meanwhile.
TEST_F(OutputMemory, ANewerVersionOfAFileLetsTheKeptOlderOneGoBeforeItsParse) {
  const fs::path file = output() / "Hydrographs.csv", other = output() / "Other_Hydrographs.csv";
  write_text(file, generated_hydrographs(2000, 1.0));
  write_text(other, generated_hydrographs(2000, 2.0));
  std::weak_ptr<const hydrograph_csv::Table> older = tables().read(file);
  ASSERT_FALSE(older.expired()) << "kept for the next request";

  std::optional<bool> older_alive;
  tables().set_parse_hook([&] { older_alive = !older.expired(); });
  ASSERT_NE(tables().read(other), nullptr);
  EXPECT_EQ(older_alive, std::optional(true)) << "another file's parse keeps it";

  std::weak_ptr<const hydrograph_csv::Table> kept_other = tables().read(other);
  write_text(other, generated_hydrographs(2000, 3.0));
  tables().set_parse_hook([&] { older_alive = !kept_other.expired(); });
  const auto newer = tables().read(other);
  EXPECT_EQ(older_alive, std::optional(false)) << "its own newer version's parse lets it go";
  EXPECT_DOUBLE_EQ(newer->columns.back().values.front(), 3.0 * 11);
}

TEST_F(OutputMemory, AFileThatCouldNeverFitIsRefusedWithAReason) {
  const std::string text = generated_hydrographs(400, 1.0);
  const auto size = static_cast<double>(text.size());
  write_text(output() / "Hydrographs.csv", text);
  tables().set_budget(1 << 10);
  for (const char* route : {"/hydrographs", "/metrics", "/flow-duration"}) {
    auto r = server_.get(url(route));
    EXPECT_EQ(r.status, 413) << route;
    EXPECT_NE(r.body.find(fmt::format("Hydrographs.csv ({:.1f} KiB) is too large to read here: reading it takes about "
                                      "{:.1f} KiB of memory, and Tolvane uses at most 1.0 KiB (half of this "
                                      "computer's memory) for output files.",
                                      size / 1024.0, 2 * size / 1024.0)),
              std::string::npos)
        << route << " " << r.body;
  }
}

// ---- Very large outputs, thinned for the browser views ------------------------------------

// Daily rows from 1990 of a wavy simulated and observed flow, with one flood and one
// drought of each (at rows `flood` and `drought`, the observed ones a row later), and a
// missing observation every 11th row.
std::string wavy_hydrographs(int rows, int flood, int drought) {
  using namespace std::chrono;
  std::string text = "time,date,hour,precip [mm/day],Gauge [m3/s],Gauge (observed) [m3/s]\n";
  const sys_days start = year{1990} / 1 / 1;
  for (int r = 0; r < rows; ++r) {
    const year_month_day day{start + days{r}};
    const double flow = 20 + 6 * std::sin(r / 9.0) + 3 * std::sin(r / 31.0 + 1);
    const double sim = r == flood ? 900 : r == drought ? 0.25 : flow;
    const double obs = r == flood + 1 ? 950 : r == drought + 1 ? 0.5 : flow * (1 + 0.05 * std::cos(r / 5.0));
    text += fmt::format("{},{:04}-{:02}-{:02},00:00:00,{:.3f},{:.4f},{}\n", r, static_cast<int>(day.year()),
                        static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()), std::fmod(r * 0.37, 9.0),
                        sim, r % 11 == 0 ? std::string() : fmt::format("{:.4f}", obs));
  }
  return text;
}

// Each test lowers the limits above which answers are thinned, and puts them back.
class ThinnedAnswers : public ResultsRoutes {
 protected:
  static constexpr int kRows = 5000;
  static constexpr std::size_t kKeptRows = 300;

  void SetUp() override {
    ResultsRoutes::SetUp();
    write_text(output() / "Hydrographs.csv", wavy_hydrographs(kRows, 3210, 1234));
  }
  void TearDown() override { results::set_display_thinning({}); }
  // 5,000 rows of three series are over a threshold of 10,000 values.
  static void lower_limits() { results::set_display_thinning({10'000, kKeptRows}); }

  json::value get_json(const std::string& target) {
    auto r = server_.get(target);
    EXPECT_EQ(r.status, 200) << target << " " << r.body.substr(0, 300);
    return r.json();
  }
};

// Every kept point is a point of the file, and every stretch of the rule's length keeps
// its first point and each series' lowest and highest value: the flood and the drought too.
TEST_F(ThinnedAnswers, ALargeOutputIsSentThinnedWithEveryStretchsExtremes) {
  const json::value whole = get_json(url("/hydrographs"));
  const json::value whole_catalogue = get_json(url("/series-catalog"));
  const std::string whole_metrics = server_.get(url("/metrics")).body;
  lower_limits();
  const json::value thinned = get_json(url("/hydrographs"));

  // The rule's stretches: floor(300 / (2 × 3 + 1)) = 42 of ceil(5000 / 42) = 120 rows.
  constexpr std::size_t kStretch = 120;
  const auto& full_list = whole.as_array();
  const auto& list = thinned.as_array();
  ASSERT_EQ(list.size(), 3u);
  for (std::size_t c = 0; c < list.size(); ++c) {
    SCOPED_TRACE(c);
    const auto& s = list[c].as_object();
    const auto& full = full_list[c].as_object();
    EXPECT_FALSE(full.contains("thinned"));
    EXPECT_FALSE(full.contains("full_count"));
    ASSERT_EQ(full.at("values").as_array().size(), std::size_t{kRows});
    EXPECT_EQ(s.at("thinned"), json::value(true));
    EXPECT_EQ(s.at("full_count"), json::value(kRows));
    for (const char* key : {"variable", "unit", "role", "source"}) EXPECT_EQ(s.at(key), full.at(key)) << key;
    const auto stamps = hydrograph_csv::string_refs(s.if_contains("timestamps"));
    const auto& values = s.at("values").as_array();
    ASSERT_EQ(stamps.size(), values.size());
    EXPECT_LE(values.size(), kKeptRows + 1);
    EXPECT_GT(values.size(), 42u);

    // Where each kept stamp stands in the file; its value is the file's value there.
    const auto full_stamps = hydrograph_csv::string_refs(full.if_contains("timestamps"));
    std::map<std::string_view, std::size_t> row_of;
    for (std::size_t i = 0; i < full_stamps.size(); ++i) row_of[full_stamps[i]] = i;
    std::set<std::size_t> kept;
    std::size_t previous = 0;
    for (std::size_t k = 0; k < stamps.size(); ++k) {
      ASSERT_TRUE(row_of.contains(stamps[k])) << stamps[k];
      const std::size_t row = row_of[stamps[k]];
      EXPECT_TRUE(k == 0 || row > previous) << "rows in file order";
      previous = row;
      kept.insert(row);
      EXPECT_EQ(values[k], full.at("values").as_array()[row]) << stamps[k];
    }
    EXPECT_TRUE(kept.contains(0) && kept.contains(kRows - 1));
    const auto& all = full.at("values").as_array();
    for (std::size_t a = 0; a < std::size_t{kRows}; a += kStretch) {
      EXPECT_TRUE(kept.contains(a)) << "stretch start " << a;
      std::optional<std::size_t> lowest, highest;
      for (std::size_t i = a; i < std::min(a + kStretch, std::size_t{kRows}); ++i) {
        if (!all[i].is_number()) continue;
        const double v = all[i].to_number<double>();
        if (!lowest || v < all[*lowest].to_number<double>()) lowest = i;
        if (!highest || v > all[*highest].to_number<double>()) highest = i;
      }
      if (lowest) {
        EXPECT_TRUE(kept.contains(*lowest) && kept.contains(*highest)) << "stretch " << a;
      }
    }
  }
  // The flood and the drought of both flows survive.
  const auto shown = [&](std::size_t c, double v) {
    for (const auto& x : list[c].at("values").as_array())
      if (x.is_number() && x.to_number<double>() == v) return true;
    return false;
  };
  EXPECT_TRUE(shown(1, 900) && shown(1, 0.25));
  EXPECT_TRUE(shown(2, 950) && shown(2, 0.5));

  // The catalogue's series are the same thinned series, on both of its routes; its pair
  // still counts the aligned points of the whole file.
  for (const std::string& target : {url("/series-catalog"), "/api/projects/" + id_ + "/analysis-series"}) {
    SCOPED_TRACE(target);
    const json::value catalogue = get_json(target);
    const auto& entries = catalogue.at("series").as_array();
    ASSERT_EQ(entries.size(), 3u);
    for (std::size_t c = 0; c < entries.size(); ++c) {
      EXPECT_EQ(entries[c].at("thinned"), json::value(true));
      EXPECT_EQ(entries[c].at("full_count"), json::value(kRows));
      EXPECT_EQ(entries[c].at("timestamps"), list[c].at("timestamps"));
      EXPECT_EQ(entries[c].at("values"), list[c].at("values"));
      EXPECT_FALSE(whole_catalogue.at("series").as_array()[c].as_object().contains("thinned"));
    }
    EXPECT_EQ(catalogue.at("pairs"), whole_catalogue.at("pairs"));
    EXPECT_EQ(catalogue.at("groups"), whole_catalogue.at("groups"));
  }
  // The scores still read every row.
  EXPECT_EQ(server_.get(url("/metrics")).body, whole_metrics);
}

// A real run's output is far below the threshold: its answers come whole, byte for byte
// the writer's text of the whole file.
TEST_F(ThinnedAnswers, ARealRunsOutputComesWholeAndUnchanged) {
  TOLVANE_REQUIRE_FIXTURES();
  fs::remove(output() / "Hydrographs.csv");
  copy_run("Salmon_HBV");
  const auto r = server_.get(url("/hydrographs"));
  ASSERT_EQ(r.status, 200);
  const auto table = hydrograph_csv::read_output_table(output() / "Hydrographs.csv");
  EXPECT_EQ(r.body, joined(hydrograph_csv::series_list_parts(table)));
  EXPECT_EQ(r.body.find("\"thinned\""), std::string::npos);
  EXPECT_EQ(server_.get(url("/series-catalog")).body.find("\"thinned\""), std::string::npos);
}

}  // namespace
}  // namespace tolvane::testing
