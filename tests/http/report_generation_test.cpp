// Report templates, previews and generated reports on the real server, over projects whose
// output folders hold Raven's own output of the fixture models, with a calibration, a
// sensitivity result, scenarios and a batch written in their stored forms.
#include "support/json_fields.hpp"
#include "support/office_files.hpp"
#include "support/office_reading.hpp"
#include "support/test_server.hpp"

#include "core/file_env.hpp"
#include "core/atomic_write.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "services/calibration/session_store.hpp"
#include "services/execution/history.hpp"
#include "services/report_documents/document.hpp"
#include "services/reporting/wording.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

// A presentation is packed by libzip at its file path, and libzip names its temporary file
// with OpenSSL's random bytes: OpenSSL then keeps a random generator per thread, freed when
// the thread ends. The server's blocking threads live until the program exits, so the leak
// check would count those as lost. (OpenSSL is built without frame pointers, so its
// allocations are known by the library alone.)
extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\n"; }

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using report_documents::format_number;

// An em dash is the text the tests expect in a table cell that has no value, such as the initial
// value of a parameter whose session kept none, or the name of a forcing station without one.
const std::string kDash = "\u2014";
// The tests meet this sentence twice for one section: as the reason in its availability record
// and, word for word, as the single text block that stands in the document in place of results.
const std::string kNoRun =
    "No run of the model files as they are now has finished, so there are no results to report. Run the model first.";

// Also the answer when a session file exists but was interrupted without a best objective, so it
// means no usable session rather than no stored file.
const std::string kNoCalibration = "No finished calibration yet.";
const std::string kNoSensitivity = "Run a sensitivity analysis first.";
// This is the notice of the document as a whole, apart from the reason that each empty section
// carries itself.
const std::string kNotRunNotice =
    "This model has not been run: the results sections below are empty. Run the model, then make the report again.";

// Creates the folders above the file as needed and replaces what the file held. Binary mode and a
// string_view let bytes that are not text pass unchanged, zero bytes included. The stream is a
// temporary, closed at the end of the statement, so the server's next read finds the whole file.
void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The facts of a facts block as label, value pairs.
std::vector<std::pair<std::string, std::string>> facts_of(const json::value& block) {
  // Pairs in a vector, not a map, so a comparison also pins the order of the facts and would show
  // a label that stands twice.
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& item : block.at("items").as_array()) out.emplace_back(str(item.at("label")), str(item.at("value")));
  return out;
}

// The texts of a section's text blocks, in order.
std::vector<std::string> texts_of(const json::value& section) {
  std::vector<std::string> out;
  for (const auto& b : section.at("blocks").as_array())
    if (b.at("type").as_string() == "text") out.push_back(str(b.at("text")));
  return out;
}

// Cells are flattened to text through str, so expected rows are written as the strings a reader
// sees, for example "19,122" with its separator.
std::vector<std::vector<std::string>> rows_of(const json::value& block) {
  std::vector<std::vector<std::string>> out;
  for (const auto& row : block.at("rows").as_array()) {
    out.emplace_back();
    for (const auto& cell : row.as_array()) out.back().push_back(str(cell));
  }
  return out;
}

std::vector<std::string> strings_of(const json::value& array) {
  std::vector<std::string> out;
  for (const auto& v : array.as_array()) out.push_back(str(v));
  return out;
}

// The tests compare this list with ASSERT_EQ before they reach into blocks by position: a section
// with another make-up then stops the test there, instead of an index landing on a block of
// another kind or past the end.
std::vector<std::string> types_of(const json::value& blocks) {
  std::vector<std::string> out;
  for (const auto& b : blocks.as_array()) out.push_back(str(b.at("type")));
  return out;
}

// Scores of the fixture's simulated against observed flow, computed here from
// Hydrographs.csv alone: rows where both columns hold a value.
struct Scores {
  // pbias is in percent and negative when the model makes less water than was observed. The others
  // have no unit but rmse, which is in the unit of the flow. n counts the rows that entered the
  // sums.
  double nse, rmse, kge, pbias, r2;
  std::size_t n;
};

// Reads the two columns into parallel vectors, then makes one pass for the means and one for the
// sums of squares. It shares no code with the server's scoring, so agreement with the report is
// evidence and not a tautology. With no usable row the divisions are 0/0 and the scores are NaN,
// which no EXPECT_NEAR accepts.
Scores scores_from_csv(const fs::path& csv, const std::string& simulated, const std::string& observed) {
  std::ifstream in(csv);
  std::string line;
  std::getline(in, line);
  // std::getline yields no cell after a closing comma, so the last line of the lambda adds it:
  // "1,2," gives "1", "2" and an empty cell. Without it a row whose last column is blank would be
  // one cell shorter than the header.
  const auto split = [](const std::string& l) {
    std::vector<std::string> cells;
    std::stringstream ss(l);
    for (std::string c; std::getline(ss, c, ',');) cells.push_back(c);
    if (!l.empty() && l.back() == ',') cells.emplace_back();
    return cells;
  };
  const auto header = split(line);
  const auto column = [&](const std::string& name) {
    // The name must equal the header cell exactly, unit included. An unknown name gives
    // header.size(), an index past the end of a full row, so the bounds check below skips such
    // rows and no wrong column is read.
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  const std::size_t s_col = column(simulated), o_col = column(observed);
  std::vector<double> o, s;
  while (std::getline(in, line)) {
    const auto cells = split(line);
    // The bounds are tested before the cells are read. A blank means no value on that day, so the
    // row counts for neither flow: both vectors stay the same length and index i is the same day
    // in each.
    if (o_col >= cells.size() || s_col >= cells.size() || cells[o_col].empty() || cells[s_col].empty()) continue;
    o.push_back(std::stod(cells[o_col]));
    s.push_back(std::stod(cells[s_col]));
  }
  const double n = static_cast<double>(o.size());
  double mo = 0, ms = 0;
  // Each value is divided by n before it is added, so mo and ms are the finished means at the end
  // of the loop. The next loop needs both complete, hence two passes.
  for (std::size_t i = 0; i < o.size(); ++i) mo += o[i] / n, ms += s[i] / n;
  double sse = 0, soo = 0, sss = 0, cov = 0, diff = 0, sum_o = 0;
  for (std::size_t i = 0; i < o.size(); ++i) {
    sse += (o[i] - s[i]) * (o[i] - s[i]);
    soo += (o[i] - mo) * (o[i] - mo);
    sss += (s[i] - ms) * (s[i] - ms);
    cov += (o[i] - mo) * (s[i] - ms);
    diff += s[i] - o[i];
    sum_o += o[i];
  }
  // r is the linear correlation of the two flows. KGE measures the distance of three ratios from
  // 1: r, the spread ratio alpha and the mean ratio beta. A model with half the observed water has
  // beta 0.5, which alone takes KGE down to 0.5.
  const double r = cov / std::sqrt(soo * sss);
  const double alpha = std::sqrt(sss / soo), beta = ms / mo;
  // NSE compares the squared error with the spread of the observations about their own mean, so 1
  // is a perfect fit and 0 is no better than that mean. PBIAS is the summed difference over the
  // summed observed flow, times 100.
  return {1 - sse / soo, std::sqrt(sse / n),
          1 - std::sqrt((r - 1) * (r - 1) + (alpha - 1) * (alpha - 1) + (beta - 1) * (beta - 1)), 100 * diff / sum_o,
          r * r, o.size()};
}

// The last row's value of a column of a Raven CSV file.
double last_value(const fs::path& csv, const std::string& column_name) {
  // Walks the header and the last row cell by cell in step, so the cell read last belongs to the
  // name just compared. Names are matched with their spaces: the storage file's columns are asked
  // for as " Cum. Inputs [mm]", with a blank in front.
  std::ifstream in(csv);
  std::string header, line, last;
  std::getline(in, header);
  // Blank lines are passed over, so a newline at the end of the file does not replace the last
  // record.
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  std::stringstream hs(header), ls(last);
  std::string name, cell;
  while (std::getline(hs, name, ',')) {
    std::getline(ls, cell, ',');
    if (name == column_name) return std::stod(cell);
  }
  // ADD_FAILURE marks the test as failed but does not leave it. The NaN then goes on into the
  // caller's expected text, which cannot match a real figure.
  ADD_FAILURE() << column_name << " not in " << csv;
  return NAN;
}

// The first ten characters of an RFC 3339 time are the date: "2025-03-01T14:02:33Z" gives
// "2025-03-01". The offset is Z because the report's subtitle is expected to carry the UTC date,
// whatever zone the machine is in.
std::string today_utc() { return timefmt::now_rfc3339(timefmt::Offset::Z).substr(0, 10); }

// GoogleTest builds a new fixture object for each test, so each has its own server_ and sees no
// project of another. The helpers prepare a project through the HTTP routes, then write stored
// forms straight into its folders, and the tests read back what the preview or the generated file
// makes of them.
class ReportGeneration : public ::testing::Test {
 protected:
  TestServer server_;

  // The body is put together as text: name and model_type go in without escaping, so they must
  // need none, and extra has to start with its own comma. Returns the id the server gave, which
  // the other helpers take.
  std::string new_project(const std::string& name, const std::string& model_type = "custom",
                          const std::string& extra = "") {
    auto r = server_.post_json("/api/projects",
                               R"({"name":")" + name + R"(","model_type":")" + model_type + "\"" + extra + "}");
    // EXPECT and not ASSERT, because GoogleTest's fatal assertions can stand only in functions
    // that return void. A refusal is reported with the server's answer, and the call then goes on
    // to read the id.
    EXPECT_EQ(r.status, 201) << r.body;
    return str(r.json().at("id"));
  }
  // Asked of the server on each call instead of being built here, so it also works after the
  // folder itself has been deleted: the path comes from the project's record.
  fs::path workspace(const std::string& id) const {
    return str(server_.get("/api/projects/" + id).json().at("workspace_path"));
  }
  fs::path output(const std::string& id) const { return workspace(id) / "output"; }
  fs::path input(const std::string& id) const { return workspace(id) / "input"; }
  // The project's folder in the server's own store, apart from its workspace. Sessions, the
  // sensitivity result, batches, run records and finished reports are kept below it, so removing
  // the workspace leaves them in place.
  fs::path state(const std::string& id) const { return server_.store() / "registry" / id; }
  // A project whose model and output folders are empty.
  std::string bare_project(const std::string& name, const std::string& model_type = "custom") {
    // Creating a project may put files into its folders, so both are deleted and made again. They
    // must exist but be empty: a missing model folder is another case, with notes of its own in
    // the data section.
    const std::string id = new_project(name, model_type);
    for (const auto& dir : {input(id), output(id)}) {
      fs::remove_all(dir);
      fs::create_directories(dir);
    }
    return id;
  }

  // A project "Salmon" holding the Salmon_HBV model and Raven's output of it.
  std::string salmon_project(const std::string& name = "Salmon", const std::string& fixture = "Salmon_HBV",
                             const std::string& rvi = "raven-hbv-salmon.rvi") {
    // Callers must run TOLVANE_REQUIRE_FIXTURES() first, since *fixtures_dir() needs a value. The
    // folder name is the same under raven-models and raven-output, so model and output belong
    // together; rvi must name a file of that model, as it is set as the project's main input file
    // at the end.
    const std::string id = new_project(name, "HBV");
    fs::copy(*fixtures_dir() / "raven-models" / fixture, input(id),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // Copied after the model, so the output files are not older than the model files they stand
    // for. Tests that edit a model file later have to restore that order where they need results.
    fs::copy(*fixtures_dir() / "raven-output" / fixture, output(id),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // A copied file takes the permissions of its source, so fixtures that are read-only would give
    // copies that write_text cannot open. Adding the owner's write bit lets the tests edit them.
    for (const auto& e : fs::recursive_directory_iterator(workspace(id)))
      fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
    // Set once the files are in place, because the model folder now holds the fixture's .rvi under
    // its own name and not the one the new project was recorded with.
    auto r = server_.put_json("/api/projects/" + id + "/primary-rvi", R"({"primary_rvi":")" + rvi + "\"}");
    EXPECT_EQ(r.status, 200) << r.body;
    return id;
  }

  // Returns the whole answer, which has two parts the tests keep apart: "sections", the
  // availability record of each catalogue section, and "document", the report with the chosen
  // sections only.
  json::object preview(const std::string& body) const {
    auto r = server_.post_json("/api/reporting/preview", body);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json().as_object();
  }
  // rest is raw JSON spliced in after the id, so it is either empty or starts with a comma, as in
  // ,"sections":["data"]. Options, titles and a sent sensitivity result all go in this way.
  json::object preview_of(const std::string& id, const std::string& rest = "") const {
    return preview(R"({"project_id":")" + id + "\"" + rest + "}");
  }
  // A run of the project in its stored history, ended now.
  void store_run(const std::string& id, const std::string& execution_id, execution::ExecutionStatus status,
                 std::optional<std::string> error = std::nullopt) const {
    // Writes the record through the execution service's own store, so the server reads the form it
    // would have written itself. Only a completed run gets a completion time; a failed one carries
    // its error text instead. Call it after the last edit of a model file, so that the run counts
    // as one of the files as they are.
    execution::ExecutionRecord r;
    r.execution_id = execution_id;
    r.project_id = id;
    r.status = status;
    r.created_at = timefmt::now();
    if (status == execution::ExecutionStatus::Completed) r.completed_at = r.created_at;
    r.error = std::move(error);
    execution::store_record(files::env(), state(id), r);
  }
  // Hands back the raw response without a check on its status, since some callers expect a
  // refusal.
  HttpResponse generate(const std::string& id, const std::string& rest) const {
    return server_.post_json("/api/reporting/generate", R"({"project_id":")" + id + "\"" + rest + "}");
  }
};

// The blocks of the document's section of that id; fails when the document has none.
json::value blocks_of(const json::object& answer, std::string_view id) {
  // Returns a copy and no reference, so an answer made in the same expression may go away:
  // blocks_of(preview_of(id), "data") is fine. A caller that goes on to as_array() and keeps a
  // reference must first hold the copy in a variable.
  for (const auto& s : answer.at("document").at("sections").as_array())
    if (s.at("id").as_string() == id) return s.at("blocks");
  ADD_FAILURE() << "no section " << id << " in " << json::write_compact(answer.at("document"));
  return json::array{};
}

// Looks in the availability records, not in the document, so it also works for sections that were
// not asked for. A section with content has a JSON null here, which reads as "null"; an id without
// a record gives "?". Neither can be taken for a reason sentence.
std::string reason_of(const json::object& answer, std::string_view id) {
  for (const auto& r : answer.at("sections").as_array())
    if (r.at("id").as_string() == id) return str(r.at("reason"));
  return "?";
}

// The sections the document really holds, in the order in which they would be printed. Compare
// reason_of, which reads the records that are there whatever was chosen.
std::vector<std::string> section_ids(const json::object& answer) {
  std::vector<std::string> out;
  for (const auto& s : answer.at("document").at("sections").as_array()) out.push_back(str(s.at("id")));
  return out;
}

TEST_F(ReportGeneration, TemplatesAnswerTheTypesAndTheirSections) {
  auto r = server_.get("/api/reporting/templates");
  ASSERT_EQ(r.status, 200);
  // The whole body is compared as text, so the order of the types, of the keys and of the sections
  // within each type is pinned, not just their presence.
  EXPECT_EQ(r.body,
            R"({"success":true,"templates":{)"
            R"("technical":{"name":"Technical report","sections":["overview","data","performance","water_balance",)"
            R"("calibration","sensitivity","scenarios","warnings"]},)"
            R"("calibration":{"name":"Calibration report","sections":["overview","performance","calibration",)"
            R"("sensitivity","warnings"]},)"
            R"("executive":{"name":"Executive summary","sections":["overview","performance","water_balance"]}}})");
}

TEST_F(ReportGeneration, PreviewRecordsEveryCatalogueSectionAndKeepsTheChosenOnes) {
  const std::string id = bare_project("Bow", "HBV");
  // The list holds one id twice, one in the wrong letter case and one that does not exist. The
  // request is still answered with 200: the document has overview once, then warnings, in the
  // catalogue's order and not the order asked for.
  auto answer = preview_of(id, R"(,"sections":["warnings","overview","overview","Overview","nope"])");
  EXPECT_EQ(answer.at("success"), json::value(true));
  const std::vector<std::tuple<std::string, std::string, std::string>> catalogue{
      {"overview", "Project and model", "Simulation period, time step, processes, subbasins and HRUs"},
      {"data", "Data", "Forcing and observed-flow coverage"},
      {"performance", "Performance", "Scores by subbasin and period, with hydrograph and flow-duration charts"},
      {"water_balance", "Water balance", "Inputs, outputs, storage change and closure error"},
      {"calibration", "Calibration", "Algorithm, best parameters and convergence"},
      {"sensitivity", "Sensitivity", "Which parameters move the fit most"},
      {"scenarios", "Scenarios", "Scenario list and the latest batch"},
      {"warnings", "Model warnings", "Errors and warnings Raven reported"},
  };
  // Sizes are compared with ASSERT_EQ first, because the loop indexes the expected list with the
  // position of the record. All eight records are there although the request named only two real
  // sections.
  const auto& records = answer.at("sections").as_array();
  ASSERT_EQ(records.size(), catalogue.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i].as_object();
    std::vector<std::string> keys;
    for (const auto& kv : r) keys.emplace_back(kv.key());
    // The keys are gathered in the order they arrive, so this pins the order of the record's
    // fields as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "description", "available", "reason"}));
    EXPECT_EQ(str(r.at("id")), std::get<0>(catalogue[i]));
    EXPECT_EQ(str(r.at("label")), std::get<1>(catalogue[i]));
    EXPECT_EQ(str(r.at("description")), std::get<2>(catalogue[i]));
    // The two fields must agree: a reason is given exactly when the section is not available. A
    // record that is unavailable without a reason, or available with one, fails here.
    EXPECT_EQ(r.at("available").as_bool(), r.at("reason").is_null()) << json::write_compact(r);
  }
  // A project with an empty model folder and an empty output folder: nothing about a run.
  const std::vector<std::pair<std::string, std::string>> reasons{
      {"performance", kNoRun},
      {"water_balance", kNoRun},
      {"warnings", kNoRun},
      {"calibration", kNoCalibration},
      {"sensitivity", kNoSensitivity},
      {"scenarios", "No scenarios yet."},
  };
  for (const auto& [section, reason] : reasons) EXPECT_EQ(reason_of(answer, section), reason) << section;
  EXPECT_EQ(reason_of(answer, "overview"), "null");

  // The chosen sections follow the state of the run; one without content keeps its heading
  // with its reason.
  EXPECT_EQ(section_ids(answer), (std::vector<std::string>{"overview", "warnings"}));
  const auto& document = answer.at("document").as_object();
  EXPECT_EQ(str(document.at("title")), "Bow \u2013 technical report");
  // The date is worked out here at the time of the check, so the expected subtitle follows the day
  // on which the test runs.
  EXPECT_EQ(str(document.at("subtitle")), "Bow \u00b7 HBV model \u00b7 generated " + today_utc());
  EXPECT_EQ(str(document.at("notice")), kNotRunNotice);
  // The warnings section was asked for but has nothing to show, so it keeps its place with one
  // text block that repeats the reason from its record.
  EXPECT_EQ(texts_of(document.at("sections").as_array()[1]), std::vector<std::string>{kNoRun});
  EXPECT_EQ(str(document.at("sections").as_array()[1].at("heading")), "Model warnings");
  const auto& overview = document.at("sections").as_array()[0];
  EXPECT_EQ(str(overview.at("heading")), "Project and model");
  EXPECT_EQ(facts_of(overview.at("blocks").as_array()[0]),
            (std::vector<std::pair<std::string, std::string>>{
                {"Project", "Bow"}, {"Model", "HBV"}, {"Main input file", "model.rvi"}}));

  // No list: the type's defaults; an empty list: no section, records all the same.
  EXPECT_EQ(section_ids(preview_of(id, R"(,"report_type":"executive")")),
            (std::vector<std::string>{"overview", "performance", "water_balance"}));
  // An empty list is not the same as no list: it means no section at all, while leaving the field
  // out gives the defaults of the report type. The availability records do not depend on either.
  auto none = preview_of(id, R"(,"sections":[])");
  EXPECT_TRUE(none.at("document").at("sections").as_array().empty());
  EXPECT_EQ(none.at("sections").as_array().size(), 8u);
}

TEST_F(ReportGeneration, TitlesAreTrimmedOrTheTypesLabel) {
  const std::string id = new_project("Bow");
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"(,"title":"  Spring review \t")", "Spring review"},
      {R"(,"title":"   ")", "Bow \u2013 technical report"},
      {R"(,"title":"","report_type":"calibration")", "Bow \u2013 calibration report"},
      {R"(,"title":null,"report_type":"executive")", "Bow \u2013 executive summary"},
      {R"(,"title":"\u00a0Caf\u00e9\u2003")", "Caf\u00e9"},
  };
  for (const auto& [rest, title] : cases)
    EXPECT_EQ(str(preview_of(id, rest).at("document").at("title")), title) << rest;
}

TEST_F(ReportGeneration, UnknownProjectsAndUnreadableBodiesAreRefused) {
  // Both routes look the project up before anything else can fail, and answer with a JSON detail.
  // The body names a format so that it is complete for the generate route as well.
  for (const std::string route : {"/api/reporting/preview", "/api/reporting/generate"}) {
    auto r = server_.post_json(route, R"({"project_id":"no-such-project","format":"pdf"})");
    EXPECT_EQ(r.status, 404) << route;
    EXPECT_EQ(r.body, R"({"detail":"Project not found"})");
  }
  const std::string id = new_project("Bow");
  struct Case {
    std::string route, body, content_type;
    int status;
    std::string names;  // a text the plain answer must hold
  };
  // Three kinds of refusal, told apart by status: 415 for a body that is not sent as JSON, 400 for
  // text that does not parse, 422 for valid JSON of the wrong shape. A missing field, an unknown
  // format name and a bare string all fall under the last; "PDF" shows that format names are
  // case-sensitive.
  const std::vector<Case> cases{
      {"/api/reporting/generate", R"({"project_id":")" + id + R"(","format":"pdf"})", "text/plain", 415, ""},
      {"/api/reporting/preview", R"({"project_id":)", "application/json", 400, ""},
      {"/api/reporting/generate", R"({"project_id":")" + id + R"("})", "application/json", 422, "format"},
      {"/api/reporting/generate", R"({"project_id":")" + id + R"(","format":"PDF"})", "application/json", 422, "PDF"},
      {"/api/reporting/preview", R"({"format":"pdf"})", "application/json", 422, "project_id"},
      {"/api/reporting/preview", R"("x")", "application/json", 422, "struct PreviewRequest"},
  };
  for (const auto& c : cases) {
    auto r = server_.request("POST", c.route, c.body, c.content_type);
    EXPECT_EQ(r.status, c.status) << c.body << " -> " << r.body;
    // These refusals come as plain text, unlike the unknown project above, whose answer is a JSON
    // object with a detail field.
    EXPECT_EQ(r.body.find("detail"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(c.names), std::string::npos) << r.body;
  }
  // None of the refused generate requests may have left anything behind, not even the folder for
  // the reports.
  EXPECT_FALSE(fs::exists(state(id) / "reports"));
}

// --- sections on the fixture run ---

TEST_F(ReportGeneration, OverviewDataPerformanceAndWaterBalanceOfTheSalmonRun) {
  TOLVANE_REQUIRE_FIXTURES();
  const std::string id = salmon_project();
  const fs::path rvi = input(id) / "raven-hbv-salmon.rvi";
  // The fixture has no evaluation period of its own in the expected tables, so one is added here:
  // it yields the second score table of the performance section, with one row for CALIBRATION.
  write_text(rvi, files::read_file(rvi) + "\n:EvaluationPeriod CALIBRATION 1960-01-01 1969-12-31\n");
  // As if the run had been made with this .rvi.
  fs::last_write_time(rvi, fs::last_write_time(output(id) / "Hydrographs.csv") - std::chrono::seconds(1));
  auto answer = preview_of(id);

  // Overview: the record, the alignment's simulation window and the model's directives,
  // each keyword with its plain name.
  const auto& overview = blocks_of(answer, "overview");
  ASSERT_EQ(types_of(overview), (std::vector<std::string>{"facts", "table"}));
  // The figures hang together: 1954 to 2010 are 57 years with 14 leap days, so 57 × 365 + 14 =
  // 20,819 days, and 20,819 / 365.25 gives the 57.0 years shown. Both end dates are counted.
  EXPECT_EQ(facts_of(overview.as_array()[0]), (std::vector<std::pair<std::string, std::string>>{
                                                  {"Project", "Salmon"},
                                                  {"Model", "HBV"},
                                                  {"Main input file", "raven-hbv-salmon.rvi"},
                                                  {"Simulation period", "1954-01-01 to 2010-12-31"},
                                                  {"Duration", "20,819 days (57.0 years)"},
                                                  {"Time step", "1 day"},
                                                  {"Channel routing", "ROUTE_NONE (no routing)"},
                                                  {"Catchment routing", "TRIANGULAR_UH (triangular unit hydrograph)"},
                                                  {"Evapotranspiration", "PET_FROMMONTHLY (from monthly averages)"},
                                                  {"Rain/snow split", "RAINSNOW_HBV (HBV, over a temperature range)"},
                                                  {"Soil model", "SOIL_MULTILAYER (several soil layers), 3 layers"},
                                                  {"Subbasins", "1"},
                                                  {"HRUs", "1"},
                                              }));
  const auto processes = rows_of(overview.as_array()[1]);
  ASSERT_EQ(processes.size(), 16u);  // the :-->Overflow and :-->Conditional lines are not processes
  EXPECT_EQ(processes.front(),
            (std::vector<std::string>{"SnowRefreeze (snow refreeze)", "FREEZE_DEGREE_DAY (degree-day refreeze)",
                                      "SNOW_LIQ (liquid water in the snow pack)", "SNOW (snow pack)"}));
  EXPECT_EQ(processes.back(), (std::vector<std::string>{"Baseflow", "BASE_LINEAR (linear reservoir)",
                                                        "SLOW_RESERVOIR (slow reservoir)", "SURFACE_WATER (surface water)"}));

  // Data: the forcing the .rvt reaches, its stations and the observed series with its match.
  const auto& data = blocks_of(answer, "data");
  ASSERT_EQ(types_of(data), (std::vector<std::string>{"facts", "table", "table"}));
  const auto forcing = facts_of(data.as_array()[0]);
  ASSERT_EQ(forcing.size(), 3u);
  EXPECT_EQ(forcing[0].first, "Forcing file read for the period");
  // The period ends on the last record's date: the meteo file's 20,819 daily rows from
  // 1954-01-01 end on 2010-12-31, not on the day after (where the last record's day ends).
  std::size_t rows = 0;
  {
    // A record is a line whose first character is a digit or a minus sign. Commands start with a
    // colon and are not counted, nor is an indented line. The ASSERT below then holds the count to
    // the number the report must show.
    std::istringstream lines(files::read_file(input(id) / "data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt"));
    for (std::string line; std::getline(lines, line);)
      rows += !line.empty() && (std::isdigit(static_cast<unsigned char>(line.front())) || line.front() == '-');
  }
  ASSERT_EQ(rows, 20819u);
  // The first record is day zero, so the last one lies rows - 1 days after it: 20,818 days after
  // 1954-01-01 is 2010-12-31. Adding all 20,819 would land on 2011-01-01.
  const auto last = std::chrono::sys_days(std::chrono::year{1954} / 1 / 1) + std::chrono::days(rows - 1);
  EXPECT_EQ(std::chrono::year_month_day(last), std::chrono::year{2010} / 12 / 31);
  EXPECT_EQ(forcing[1], (std::pair<std::string, std::string>{"Forcing period", "1954-01-01 to 2010-12-31"}));
  EXPECT_EQ(forcing[2], (std::pair<std::string, std::string>{"Forcing records", "20,819"}));
  const auto stations = rows_of(data.as_array()[1]);
  ASSERT_EQ(stations.size(), 1u);
  EXPECT_EQ(stations[0].back(), "Salmon-River-Near-Prince-George_meteo_daily.rvt");
  const auto pairs = rows_of(data.as_array()[2]);
  ASSERT_EQ(pairs.size(), 1u);
  // The row joins the gauge in the model's output with the file its observations come from and
  // with the matching column of the hydrographs. The count is of days that hold an observation,
  // fewer than the 20,819 days of the run.
  EXPECT_EQ(pairs[0], (std::vector<std::string>{"hbv (subbasin 1)", "Salmon-River-Near-Prince-George_Qobs_daily.rvt",
                                                "19,122", "hbv [m\u00b3/s]"}));  // observed days of the .rvt

  // Performance: the scores computed here from Hydrographs.csv, which Raven's own
  // Diagnostics.csv confirms (NSE 0.608339, RMSE 29.435).
  const auto scores = scores_from_csv(output(id) / "Hydrographs.csv", "hbv [m3/s]", "hbv (observed) [m3/s]");
  // The tolerances are half a unit of the last digit Raven printed: six decimals allow 5e-7, three
  // decimals allow 5e-4. This checks the reader above before its scores are used to judge the
  // report.
  EXPECT_NEAR(scores.nse, 0.608339, 5e-7);
  EXPECT_NEAR(scores.rmse, 29.435, 5e-4);
  const auto& performance = blocks_of(answer, "performance");
  // Twelve blocks in a fixed order; the checks below address them by position. Positions 6, 7, 8
  // and 10 are the charts, 1 and 5 the score tables for the whole run and by period.
  ASSERT_EQ(types_of(performance), (std::vector<std::string>{"text", "table", "note", "note", "note", "table", "chart",
                                                             "chart", "chart", "note", "chart", "note"}));
  EXPECT_EQ(strings_of(performance.as_array()[1].at("columns")),
            (std::vector<std::string>{"Gauge", "NSE", "log NSE", "KGE", "PBIAS (%)", "Q95 error", "R\u00b2", "Days"}));
  const auto whole = rows_of(performance.as_array()[1]);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0][0], "hbv (subbasin 1)");
  EXPECT_EQ(whole[0][1], "0.608");
  // The numbers come from the CSV as computed here, but are put into words by the report's own
  // formatter. So these lines test the value in each column and not the rounding, which the
  // literal "0.608" for 0.608339 shows.
  EXPECT_EQ(whole[0][3], reporting::wording::score(scores.kge));
  EXPECT_EQ(whole[0][4], reporting::wording::score(scores.pbias));
  EXPECT_EQ(whole[0][6], reporting::wording::score(scores.r2));
  EXPECT_EQ(whole[0][7], reporting::wording::count(scores.n));
  EXPECT_EQ(str(performance.as_array()[2].at("text")),
            "Observed flows: hbv (subbasin 1) from Salmon-River-Near-Prince-George_Qobs_daily.rvt.");
  const auto periods = rows_of(performance.as_array()[5]);
  ASSERT_EQ(periods.size(), 1u);
  EXPECT_EQ(periods[0][0], "CALIBRATION");
  EXPECT_EQ(periods[0][1], "1960-01-01 to 1969-12-31");
  // The cell after the period's dates holds a score and not the dash for a missing one, so the ten
  // years named in the added line really had days to score.
  EXPECT_NE(periods[0][2], kDash);
  // A run of 57 years: the latest three years with observations on nearly every day, day by
  // day; the whole run as monthly means beside the monthly regime; the gauge in every title.
  const auto& recent = performance.as_array()[6].at("chart");
  EXPECT_EQ(str(recent.at("title")), "Hydrograph at hbv (subbasin 1), 2002-01-01 to 2004-12-31 day by day");
  // The two labels are put into a small array so that strings_of can turn them into text. The
  // order matters to the reader of the chart: observed first, simulated second.
  EXPECT_EQ(strings_of(json::array{recent.at("series").as_array()[0].at("label"),
                                   recent.at("series").as_array()[1].at("label")}),
            (std::vector<std::string>{"Observed", "Simulated"}));
  EXPECT_EQ(str(recent.at("x_label")), "Date");
  EXPECT_EQ(str(recent.at("y_label")), "Discharge [m\u00b3/s]");
  const auto& months = performance.as_array()[7].at("chart");
  EXPECT_EQ(str(months.at("title")), "Hydrograph at hbv (subbasin 1), monthly means, 1954-01-01 to 2010-12-31");
  EXPECT_EQ(str(months.at("x_label")), "Date (monthly means)");
  EXPECT_EQ(str(months.at("x").as_array()[0]), "1954-01-01");
  const auto& regime = performance.as_array()[8].at("chart");
  EXPECT_EQ(str(regime.at("title")), "Monthly regime at hbv (subbasin 1), 1954-01-01 to 2010-12-31");
  // The regime has one point for each calendar month over all years, whereas the monthly means
  // above run on from month to month through the whole period.
  EXPECT_EQ(regime.at("x").as_array().size(), 12u);
  const auto& duration = performance.as_array()[10].at("chart");
  EXPECT_EQ(str(duration.at("title")), "Flow duration at hbv (subbasin 1)");
  EXPECT_EQ(str(duration.at("x_label")), "Exceedance probability [%]");
  EXPECT_EQ(duration.at("log_scale"), json::value(true));
  EXPECT_TRUE(str(duration.at("x").as_array()[0]).ends_with("%"));
  // The curves are over the days scored; the days at zero flow the log axis cannot draw are
  // counted, and the range is the data's.
  EXPECT_EQ(str(performance.as_array()[11].at("text")),
            "Both curves are over the 19,122 days scored in the fit table. Observed flows range from 1.4 to 383 "
            "m\u00b3/s; simulated flows range from 0 to 453 m\u00b3/s. The logarithmic axis cannot show zero flows: the "
            "simulated flow is zero on 11,983 of 19,122 days (62.7 %), and those days are left out of the drawn curve.");

  // Water balance: the closure of WatershedStorage.csv's last row, in mm and mm/yr.
  const auto& balance = blocks_of(answer, "water_balance");
  ASSERT_GE(balance.as_array().size(), 3u);
  const auto closure = facts_of(balance.as_array()[1]);
  ASSERT_EQ(closure.size(), 11u);
  const fs::path storage = output(id) / "WatershedStorage.csv";
  EXPECT_EQ(closure[0], (std::pair<std::string, std::string>{"Length of the run", "57.0 years"}));
  // The column name starts with a blank, as it follows the comma in the file's header. last_value
  // takes the final row because the column is cumulative: its last value is the total over the
  // run.
  const double inputs = last_value(storage, " Cum. Inputs [mm]");
  // The yearly rate is the total over the length of the run in years of 365.25 days. With inputs
  // of about 37,082 mm over 57.0 years that is close to 651 mm/yr.
  EXPECT_EQ(closure[1], (std::pair<std::string, std::string>{
                            "Inputs (precipitation)", reporting::wording::number(inputs) + " mm (" +
                                                          reporting::wording::number(inputs / (20819 / 365.25)) + " mm/yr)"}));
  EXPECT_EQ(closure[2].first, "Outflow");
  // Only the depth in mm is pinned here; the rate in brackets that follows it is left open.
  EXPECT_TRUE(closure[2].second.starts_with(reporting::wording::number(last_value(storage, " Cum. Outflow [mm]")) + " mm"));
  // Salmon's glacier ice, set apart from the stores, with its change.
  EXPECT_EQ(closure[7].first, "Glacier ice at start");
  EXPECT_EQ(closure[9].first, "Change in glacier ice");
  EXPECT_EQ(closure[10].first, "Mass-balance error");
  // rfind with start position 0 can match only at the beginning, so this asks that the text opens
  // with those words.
  EXPECT_EQ(str(balance.as_array()[2].at("text")).rfind("The balance closes", 0), 0u);

  // Without charts and tables: no process table and no performance chart.
  auto plain = preview_of(id, R"(,"options":{"include_charts":false,"include_tables":false})");
  EXPECT_EQ(types_of(blocks_of(plain, "overview")), std::vector<std::string>{"facts"});
  // From the full list of twelve, the four charts go and with them the two notes that explain
  // charts. The two score tables stay although include_tables is false: of the tables in these two
  // sections, the option takes away only the list of processes.
  EXPECT_EQ(types_of(blocks_of(plain, "performance")), (std::vector<std::string>{"text", "table", "note", "note", "note", "table"}));
  // A palette recolours nothing in the JSON but must not drop a chart.
  EXPECT_EQ(types_of(blocks_of(preview_of(id, R"(,"options":{"chart_colors":["#112233"]})"), "performance")).size(), 12u);

  // Without the watershed storage output the water balance's own message is the reason.
  fs::remove(storage);
  // The reason must be the message of the results route for the same project, so that both screens
  // give one explanation. The next line pins its wording, as two equal but wrong texts would
  // otherwise pass.
  EXPECT_EQ(reason_of(preview_of(id), "water_balance"),
            str(server_.get("/api/results/" + id + "/water-balance").json().at("message")));
  EXPECT_EQ(reason_of(preview_of(id), "water_balance"), "No watershed water-balance output was found.");
}

// The span of a long run drawn day by day is the latest three years with observations on
// nearly every day, not the last three years of the run; where no span has them, the chart
// says so.
TEST_F(ReportGeneration, TheDailyHydrographOfALongRunIsItsLatestObservedSpan) {
  TOLVANE_REQUIRE_FIXTURES();
  const std::string id = salmon_project("Gaps");
  const fs::path csv = output(id) / "Hydrographs.csv";
  // Kept in memory because thin is called twice and must each time start from the full
  // observations, not from what the first call left.
  const std::string original = files::read_file(csv);
  // Keeps the observed flow (the last column) only on the days `keep` says.
  const auto thin = [&](const std::function<bool(const std::string& date, std::size_t row)>& keep) {
    std::istringstream in(original);
    std::string out, line;
    std::getline(in, line);
    out += line + "\n";
    for (std::size_t row = 0; std::getline(in, line); ++row) {
      // Dropping an observation cuts the line just after its last comma, so the row keeps its
      // number of columns and has a blank in the last one. The date is the second column: the ten
      // characters after the first comma. row counts from 0 at the first record.
      const auto last_comma = line.rfind(',');
      const std::string date = line.substr(line.find(',') + 1, 10);
      out += (keep(date, row) ? line : line.substr(0, last_comma + 1)) + "\n";
    }
    write_text(csv, out);
  };
  // Returns the title of the first chart, which is the daily hydrograph, and the text of the block
  // after it if that is a note. Without a note, or without a chart, the text is empty. blocks is
  // held by value because list refers into it.
  const auto daily_chart = [&]() -> std::pair<std::string, std::string> {
    const auto blocks = blocks_of(preview_of(id, R"(,"sections":["performance"])"), "performance");
    const auto& list = blocks.as_array();
    for (std::size_t i = 0; i < list.size(); ++i)
      if (str(list[i].at("type")) == "chart") {
        const std::string next = i + 1 < list.size() && str(list[i + 1].at("type")) == "note" ? str(list[i + 1].at("text")) : "";
        return {str(list[i].at("chart").at("title")), next};
      }
    return {"", ""};
  };
  // No observations after 1999: the span ends before the gap, fully observed.
  thin([](const std::string& date, std::size_t) { return date < "2000-01-01"; });
  // Dates written as year, month, day sort as text, so the plain string comparison in the filter
  // above keeps exactly the rows before 2000.
  const auto [before_gap, no_note] = daily_chart();
  // The rows stamped 1997-01-01 to 1999-12-31 hold the days that end there.
  EXPECT_EQ(before_gap, "Hydrograph at hbv (subbasin 1), 1996-12-31 to 1999-12-30 day by day");
  EXPECT_FALSE(no_note.starts_with("No 3-year span")) << no_note;
  // An observation on every other day only: no span qualifies, and the chart says why.
  thin([](const std::string&, std::size_t row) { return row % 2 == 0; });
  // With every second observation gone about half of any span is observed, well below 90 %. The
  // chart must still be drawn, over the span that has the most, and the note must own up to it.
  const auto [sparse, note] = daily_chart();
  EXPECT_TRUE(sparse.ends_with("day by day")) << sparse;
  EXPECT_TRUE(note.starts_with("No 3-year span of the run has observations on at least 90 % of its days; the span drawn "
                               "day by day has the most ("))
      << note;
}

// The model's observation weights leave 365 of Salmon_GR4J_weighted's 2,192 days with both
// flows out of the scores: the report says both counts, in its summary and under the fit table.
TEST_F(ReportGeneration, WeightedDaysAreSaidBesideTheDaysWithBothFlows) {
  TOLVANE_REQUIRE_FIXTURES();
  const std::string id = salmon_project("Weighted", "Salmon_GR4J_weighted", "raven-gr4j-salmon.rvi");
  // The whole answer is searched as text, so the sentence may stand in any block of the executive
  // report.
  const auto whole = json::write_compact(preview_of(id, R"(,"report_type":"executive")"));
  const std::regex both("over the ([0-9,]+) days scored of ([0-9,]+) days with both flows");
  // The matches point into whole, which is why the answer is kept in a variable of its own until m
  // has been used for the last time.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(whole, m, both)) << whole.substr(0, 3000);
  // The two counts have to differ, or the sentence would say nothing: by the figures above, 2,192
  // days with both flows less 365 leaves 1,827 scored.
  EXPECT_NE(m[1].str(), m[2].str());
  const auto performance = json::write_compact(blocks_of(preview_of(id), "performance"));
  // The same pair of numbers is looked for under the fit table of the technical report, so the two
  // report types cannot drift apart.
  EXPECT_NE(performance.find(m[1].str() + " days scored of " + m[2].str() + " days with both flows"), std::string::npos)
      << performance.substr(0, 3000);
}

// Beside the scores of a weighted model, the low flows and the flow-duration curves are over
// the days scored: they equal those of the same run whose weighted-out observations are blank.
TEST_F(ReportGeneration, LowFlowsAndDurationCurvesAreOverTheDaysScored) {
  TOLVANE_REQUIRE_FIXTURES();
  const std::string weighted = salmon_project("Weighted", "Salmon_GR4J_weighted", "raven-gr4j-salmon.rvi");
  // Two projects from one fixture: the first keeps its weights, the second gets the same effect by
  // having the zero-weight observations blanked. If weights are honoured in a figure, it must come
  // out the same in both.
  const std::string blanked = salmon_project("Blanked", "Salmon_GR4J_weighted", "raven-gr4j-salmon.rvi");
  const fs::path rvt = input(blanked) / "raven-gr4j-salmon.rvt";
  // Takes the line that reads the weights out of the model, or the second project would be
  // weighted as well. [^\n]* keeps each match within one line. Done before Hydrographs.csv is
  // rewritten, so the output ends up newer than this edit.
  write_text(rvt, std::regex_replace(files::read_file(rvt), std::regex(":RedirectToFile data_obs/[^\n]*weights[^\n]*"), ""));
  // Daily weights from the run's first day: Raven weighs row i with the i-th.
  std::vector<std::string> weights;
  // Keeps only the bare weight lines: those that start with a colon are commands, and the indented
  // ones are headers of the series. Their order is all that links them to the days of the run.
  std::istringstream weight_lines(files::read_file(input(blanked) / "data_obs" / "Salmon-River-Near-Prince-George_Qobs_weights.rvt"));
  for (std::string line; std::getline(weight_lines, line);)
    if (!line.empty() && line[0] != ':' && line[0] != ' ') weights.push_back(line);
  // Guards the comparison below: had the lines been read wrongly, few or no days would be blanked
  // and the test would not show what it is meant to. It stops here unless exactly 5,158 weights
  // read as "0".
  ASSERT_EQ(std::count(weights.begin(), weights.end(), "0"), 5158);
  std::string table;
  std::istringstream rows(files::read_file(output(blanked) / "Hydrographs.csv"));
  std::string line;
  std::getline(rows, line);
  table += line + "\n";
  // Row i of the hydrographs is paired with weight i. A zero weight cuts the observed value but
  // leaves its comma; a row beyond the last weight is kept as it is.
  for (std::size_t i = 0; std::getline(rows, line); ++i)
    table += (i < weights.size() && weights[i] == "0" ? line.substr(0, line.rfind(',') + 1) : line) + "\n";
  write_text(output(blanked) / "Hydrographs.csv", table);

  struct Shown {
    std::vector<std::string> q95_and_days;
    std::string duration;
  };
  // Picks out the two things under test. In the fit table column 5 is the Q95 error and column 7
  // the number of days, so the table is known by its heading at 5. The chart's series are kept as
  // text, which compares all points at once.
  const auto shown = [&](const std::string& id) {
    Shown out;
    const auto blocks = blocks_of(preview_of(id, R"(,"sections":["performance"])"), "performance");
    for (const auto& b : blocks.as_array()) {
      if (str(b.at("type")) == "table" && str(b.at("columns").at(5)) == "Q95 error")
        out.q95_and_days = {rows_of(b)[0][5], rows_of(b)[0][7]};
      if (str(b.at("type")) == "chart" && str(b.at("chart").at("title")).starts_with("Flow duration"))
        out.duration = json::write_compact(b.at("chart").at("series"));
    }
    return out;
  };
  const auto a = shown(weighted), b = shown(blanked);
  EXPECT_EQ(a.q95_and_days, b.q95_and_days);
  // Both sides would also be equal if neither had a duration chart, so one of them is required to
  // be there.
  EXPECT_FALSE(a.duration.empty());
  EXPECT_EQ(a.duration, b.duration);
}

// Before any run the Data section already names the observed-flow file the model's .rvt reads.
TEST_F(ReportGeneration, ANeverRunModelsDataSectionNamesItsObservations) {
  TOLVANE_REQUIRE_FIXTURES();
  const std::string id = salmon_project("Never run");
  // The output folder is emptied but stays in place, which is what a model looks like that was
  // opened and not yet run.
  fs::remove_all(output(id));
  fs::create_directories(output(id));
  const auto data = blocks_of(preview_of(id, R"(,"sections":["data"])"), "data");
  // Points into data, which is a named copy and so outlives the loop. The table is found by its
  // first heading and not by position, as the blocks around it are not what is tested.
  const json::value* table = nullptr;
  for (const auto& b : data.as_array())
    if (str(b.at("type")) == "table" && str(b.at("columns").at(0)) == "Gauge") table = &b;
  ASSERT_NE(table, nullptr) << json::write_compact(data);
  // Only two columns here. After a run the row also has the number of observed days and the
  // matching hydrograph column, which cannot be told before.
  EXPECT_EQ(rows_of(*table), (std::vector<std::vector<std::string>>{
                                 {"hbv (subbasin 1)", "Salmon-River-Near-Prince-George_Qobs_daily.rvt"}}));
}

// The stations are the :Gauge blocks Raven reads, each with the files its data come from:
// Raven knows a command only in its own letter case, reads a redirected file's lines in
// place, and skips the main .rvt's lines after a nested redirect.
TEST_F(ReportGeneration, TheForcingStationsAreTheGaugesRavenReads) {
  TOLVANE_REQUIRE_FIXTURES();
  const std::string meteo = "data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt";
  // One expected row: name, latitude, longitude, elevation and the source of the data. The
  // fixture's gauge has no name, hence the dash, and the numbers are shown as they are written in
  // the file, 843.0 with its zero.
  const std::vector<std::string> salmon{kDash, "54.4848", "-123.3659", "843.0", fs::path(meteo).filename().string()};
  std::vector<std::string> inline_salmon = salmon;
  inline_salmon.back() = "in the .rvt";
  // make changes a fresh copy of the model, and stations is the table the report must then show. A
  // case whose change Raven would not see expects the fixture's own row and nothing more.
  struct Case {
    const char* what;
    std::function<void(const fs::path& model)> make;
    std::vector<std::vector<std::string>> stations;
  };
  const auto append = [](const fs::path& file, const std::string& text) {
    write_text(file, files::read_file(file) + text);
  };
  // The body of an additional gauge, shared by the cases, so that they differ only in how the
  // gauge is reached. Where it counts, the row must read 50.5, -120.25 and 700.
  const std::string second_gauge = ":Latitude 50.5\n  :Longitude -120.25\n  :Elevation 700\n";
  const std::vector<Case> cases = {
      {"as published", [](const fs::path&) {}, {salmon}},
      {"a gauge in lower case",
       [&](const fs::path& model) {
         // Since the command is in lower case, Raven does not take this as a gauge, and the report
         // must not list it either.
         append(model / "raven-hbv-salmon.rvt", "\n:gauge Other\n  " + second_gauge + ":endgauge\n");
       },
       {salmon}},
      {"a redirect in lower case",
       [&](const fs::path& model) {
         const fs::path rvt = model / "raven-hbv-salmon.rvt";
         const std::string redirect = ":RedirectToFile " + meteo;
         std::string text = files::read_file(rvt);
         // The text has to be found: replace throws when find gives npos, so a changed fixture
         // shows up at once. With the redirect unknown to Raven, the station's data no longer come
         // from the meteo file, and the source is given as the .rvt itself.
         text.replace(text.find(redirect), redirect.size(), ":redirecttofile " + meteo);
         write_text(rvt, text);
       },
       {inline_salmon}},
      {"lines skipped after a nested redirect",
       [&](const fs::path& model) {
         write_text(model / "data_obs/notes.rvt", "# station notes\n");
         // This makes the redirect a nested one: the main .rvt reads the meteo file, which now
         // reads the notes. The gauge added to the main .rvt on the next line comes after that
         // point, so it is not read.
         append(model / meteo, ":RedirectToFile data_obs/notes.rvt\n");
         append(model / "raven-hbv-salmon.rvt", "\n:Gauge Skipped\n  " + second_gauge + ":EndGauge\n");
       },
       {salmon}},
      {"a gauge in a redirected file",
       [&](const fs::path& model) {
         // A complete gauge with one daily record of rain: the line after :Data gives the start,
         // an interval of 1 day and a count of 1. The source column must name this file, not the
         // main .rvt that leads to it.
         write_text(model / "stations.rvt", ":Gauge North\n  " + second_gauge +
                                                "  :Data RAINFALL mm/d\n  1954-01-01 00:00:00 1.0 1\n  0.0\n"
                                                "  :EndData\n:EndGauge\n");
         append(model / "raven-hbv-salmon.rvt", "\n:RedirectToFile stations.rvt\n");
       },
       {salmon, {"North", "50.5", "-120.25", "700", "stations.rvt"}}},
      {"a gauge whose records are an EnSim table",
       [&](const fs::path& model) {
         // An EnSim table keeps its column names and times in a header that ends with :EndHeader;
         // the two lines after it are the records. The gauge itself stands in the .rvt, but its
         // source is the table.
         write_text(model / "east.tb0", ":FileType tb0 ASCII EnSim 1.0\n:ColumnMetaData\n  :ColumnName RAINFALL\n"
                                        "  :ColumnUnits mm/d\n:EndColumnMetaData\n:StartTime 1954-01-01 00:00:00\n"
                                        ":DeltaT 24:00:00\n:EndHeader\n0.0\n1.0\n");
         append(model / "raven-hbv-salmon.rvt", "\n:Gauge East\n  " + second_gauge + "  :EnsimTimeSeries east.tb0\n:EndGauge\n");
       },
       {salmon, {"East", "50.5", "-120.25", "700", "east.tb0"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new project for each case, named after it, so that the changes do not add up from one case
    // to the next.
    const std::string id = salmon_project(c.what);
    c.make(input(id));
    const auto data = blocks_of(preview_of(id, R"(,"sections":["data"])"), "data");
    // Stays empty if no table has the heading, which then fails the comparison with the expected
    // rows.
    std::vector<std::vector<std::string>> stations;
    for (const auto& b : data.as_array())
      if (str(b.at("type")) == "table" && str(b.at("columns").at(0)) == "Forcing station") stations = rows_of(b);
    EXPECT_EQ(stations, c.stations);
  }
}

// A model without observed flow: every report type's Performance shows what the run
// simulated (the summary table, the hydrograph and the flow-duration curve), said plainly.
TEST_F(ReportGeneration, ARunWithoutObservationsShowsItsSimulatedFlowInEveryTemplate) {
  TOLVANE_REQUIRE_FIXTURES();
  const std::string id = salmon_project("Unobserved");
  // Both the file and the line that reads it have to go. With the file alone removed, the model
  // would name an input that is not there, which is a different case from having no observations.
  fs::remove(input(id) / "data_obs" / "Salmon-River-Near-Prince-George_Qobs_daily.rvt");
  const fs::path rvt = input(id) / "raven-hbv-salmon.rvt";
  write_text(rvt, std::regex_replace(files::read_file(rvt), std::regex(":RedirectToFile data_obs/[^\n]*Qobs[^\n]*"), ""));
  // Raven's hydrographs without the observed column, as such a model writes them.
  std::string table;
  std::istringstream lines(files::read_file(output(id) / "Hydrographs.csv"));
  // The observed flow is the last column, so each line is cut at its last comma, the header too.
  // The file is written after the .rvt was changed and is therefore the newer of the two.
  for (std::string line; std::getline(lines, line);) table += line.substr(0, line.rfind(',')) + "\n";
  write_text(output(id) / "Hydrographs.csv", table);
  for (const char* type : {"technical", "calibration", "executive"}) {
    SCOPED_TRACE(type);
    const auto answer = preview_of(id, std::string(R"(,"report_type":")") + type + "\"");
    const auto performance = blocks_of(answer, "performance");
    const std::string text = json::write_compact(performance);
    EXPECT_NE(text.find("The model has no observed flow to score against"), std::string::npos) << text.substr(0, 2000);
    // Advice to run the model with observations would be of no use here, as the model has none to
    // give.
    EXPECT_EQ(text.find("Run the model with observed flow"), std::string::npos);
    std::vector<std::string> titles;
    for (const auto& b : performance.as_array()) {
      if (str(b.at("type")) == "chart") titles.push_back(str(b.at("chart").at("title")));
      if (str(b.at("type")) == "table") {
        const auto rows = rows_of(b);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][0], "hbv (subbasin 1)");
        // Columns 1 to 3 must hold figures of the simulated flow. Dashes there would be a table of
        // scores that cannot be worked out.
        for (std::size_t c = 1; c < 4; ++c) EXPECT_NE(rows[0][c], kDash) << c;
      }
    }
    // Compares only the start of a title, because the hydrograph and the regime go on with the
    // dates they cover.
    const auto has = [&](const std::string& start) {
      return std::any_of(titles.begin(), titles.end(), [&](const std::string& t) { return t.starts_with(start); });
    };
    EXPECT_TRUE(has("Hydrograph at hbv (subbasin 1)")) << ::testing::PrintToString(titles);
    EXPECT_TRUE(has("Monthly regime at hbv (subbasin 1)")) << ::testing::PrintToString(titles);
    EXPECT_TRUE(has("Flow duration at hbv (subbasin 1)")) << ::testing::PrintToString(titles);
  }
}

// A balance whose error is above a tenth of a percent of the inputs is flagged, in the
// water balance and among the checks of the warnings.
TEST_F(ReportGeneration, ABalanceThatDoesNotCloseIsFlagged) {
  TOLVANE_REQUIRE_FIXTURES();
  const std::string id = salmon_project("Leak");
  const fs::path storage = output(id) / "WatershedStorage.csv";
  std::string text = files::read_file(storage);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // Trailing newlines have been taken off, so the last comma of the text is in the last record.
  // What follows it is the final column, the mass-balance error, and is replaced by 100.
  const auto last_comma = text.rfind(',');
  write_text(storage, text.substr(0, last_comma + 1) + "100\n");  // 100 mm of 37,082 mm of inputs
  const auto answer = preview_of(id, R"(,"sections":["water_balance","warnings"])");
  const auto balance = blocks_of(answer, "water_balance");
  // 100 of 37,082 mm is 0.2697 %, shown as 0.27. The tolerance of 0.1 % would be about 37 mm here,
  // so the error is clearly above it.
  EXPECT_EQ(str(balance.as_array()[2].at("text")),
            "Warning: the balance does not close: Raven's mass-balance error is 100 mm, 0.27 % of the inputs, above the "
            "tolerance of 0.1 %: water is gained or lost that no process accounts for.");
  // The same finding must reach the checks in the warnings section, with the same two figures,
  // though the sentence there is a different one.
  const auto warnings = json::write_compact(blocks_of(answer, "warnings"));
  EXPECT_NE(warnings.find("The mass-balance error of 100 mm is 0.27 % of the inputs, above the tolerance of 0.1 %."),
            std::string::npos)
      << warnings;
}

// The gauge may stand inside the options as beside them; one the model lacks is refused
// either way, and one that is no subbasin id with a sentence.
TEST_F(ReportGeneration, TheGaugeMayStandInsideTheOptions) {
  TOLVANE_REQUIRE_FIXTURES();
  const std::string id = salmon_project("Options");
  const std::string refused = R"({"detail":"This model has no gauge at subbasin 99: its hydrographs have the gauges 1."})";
  // The same gauge in three places and types: beside the options as text, inside them as text and
  // inside them as a number. All three must give the same refusal, which also tells the reader
  // which gauges exist.
  for (const std::string rest : {R"(,"gauge":"99")", R"(,"options":{"gauge":"99"})", R"(,"options":{"gauge":99})"}) {
    auto r = server_.post_json("/api/reporting/preview", R"({"project_id":")" + id + "\"" + rest + "}");
    EXPECT_EQ(r.status, 400) << rest;
    EXPECT_EQ(r.body, refused) << rest;
  }
  // An array can be no subbasin id, so it gets its own sentence with an example, again with status
  // 400.
  auto odd = server_.post_json("/api/reporting/preview", R"({"project_id":")" + id + R"(","options":{"gauge":[1]}})");
  EXPECT_EQ(odd.status, 400);
  EXPECT_EQ(odd.body, R"({"detail":"The gauge in the options must be a subbasin id, such as \"36\"."})");
  // For a gauge that exists, the whole document must be equal wherever the choice was written.
  EXPECT_EQ(preview_of(id, R"(,"options":{"gauge":"1"})").at("document"), preview_of(id, R"(,"gauge":"1")").at("document"));
}

// A model file saved in Latin-1 (a degree sign in a comment) still gives its settings and
// processes: the overview only reads them.
TEST_F(ReportGeneration, OverviewReadsAModelFileThatIsNotUtf8) {
  TOLVANE_REQUIRE_FIXTURES();
  const std::string id = salmon_project();
  const fs::path rvi = input(id) / "raven-hbv-salmon.rvi";
  // The literal is split after \xB0 because a hex escape takes in all hex digits that follow, and
  // C is one. The byte 0xB0 alone is a degree sign in Latin-1 but not valid UTF-8.
  write_text(rvi, "# temperatures in \xB0" "C\n" + files::read_file(rvi));
  auto answer = preview_of(id);
  const auto& overview = blocks_of(answer, "overview");
  ASSERT_EQ(types_of(overview), (std::vector<std::string>{"facts", "table"}));
  const auto facts = facts_of(overview.as_array()[0]);
  EXPECT_NE(std::find(facts.begin(), facts.end(), std::pair<std::string, std::string>{"Time step", "1 day"}), facts.end());
  EXPECT_EQ(rows_of(overview.as_array()[1]).size(), 16u);
}

// One rule for each figure shown on several screens. Raven's warnings: every one Raven
// wrote, "PREVIOUS WARNING REPEATED 2 TIMES" counting two more (Nith's log: one line, three
// warnings), alike in the integrity answer the status bar reads, the run's health, the
// diagnosis and the report. Negative storage: a store more than 1 mm below zero, alike in
// the diagnosis and the report (Salmon_HBV's channel store dips to -0.0102 mm: neither
// speaks of it; Nith's Soil Water[1] falls to -4.9 mm, Irondequoit's Soil Water[3] to
// -157 mm: both do).
TEST_F(ReportGeneration, EachFigureShownTwiceIsCountedByOneRule) {
  TOLVANE_REQUIRE_FIXTURES();
  struct Case {
    const char* fixture;
    const char* rvi;
    std::uint64_t warnings;
    bool negative;
  };
  // The three fixtures cover the combinations that matter: warnings with negative storage, many
  // warnings without it, and no warning with it. Each expected count is written here by hand, so
  // the four answers are held to a number and not only to each other.
  for (const Case& c : {Case{"Nith", "Nith.rvi", 3, true}, Case{"Salmon_HBV", "raven-hbv-salmon.rvi", 30, false},
                        Case{"Irondequoit", "Irondequoit.rvi", 0, true}}) {
    SCOPED_TRACE(c.fixture);
    const std::string id = salmon_project(c.fixture, c.fixture, c.rvi);
    const json::value integrity = server_.get("/api/results/" + id + "/integrity").json();
    // The integrity answer lists an issue for Raven's log only if there is something to report, so
    // no value here means zero warnings, as value_or(0) below reads it.
    std::optional<std::uint64_t> status_bar;
    for (const auto& issue : integrity.at("issues").as_array())
      if (issue.at("source") == "raven_errors") status_bar = issue.at("counts").at("warning").to_number<std::uint64_t>();
    const json::value health = server_.get("/api/diagnostics/health-check/" + id).json();
    const auto diagnosed = server_.post_json("/api/diagnostics/diagnose", R"({"project_id":")" + id + "\"}");
    ASSERT_EQ(diagnosed.status, 200) << diagnosed.body;
    const json::value diagnosis = diagnosed.json();
    // The first block of the warnings section holds Raven's counts, with the warnings in second
    // place. Should there be fewer facts, reported is left empty and fails the comparison, without
    // a read past the end.
    const auto report = facts_of(blocks_of(preview_of(id, R"(,"sections":["warnings"])"), "warnings").as_array()[0]);
    const std::string reported = report.size() > 1 ? report[1].second : "";

    EXPECT_EQ(status_bar.value_or(0), c.warnings);
    EXPECT_EQ(health.at("raven_log").at("warning_count").to_number<std::uint64_t>(), c.warnings);
    EXPECT_EQ(diagnosis.at("raven_log").at("warning_count").to_number<std::uint64_t>(), c.warnings);
    EXPECT_EQ(reported, std::to_string(c.warnings));

    EXPECT_EQ(diagnosis.at("water_balance_analysis").at("has_negative_storage").as_bool(), c.negative);
    const json::value balance = blocks_of(preview_of(id, R"(,"sections":["water_balance"])"), "water_balance");
    bool listed = false;
    // The report shows negative stores in a table with a "Days below" heading. The block is
    // searched as text, so the column may stand anywhere in the table.
    for (const auto& block : balance.as_array())
      listed = listed || (block.at("type") == "table" && json::write_compact(block).find("Days below") != std::string::npos);
    EXPECT_EQ(listed, c.negative) << json::write_compact(balance);
  }
}

TEST_F(ReportGeneration, WarningsListRavensLogMostSevereFirst) {
  TOLVANE_REQUIRE_FIXTURES();
  const std::string id = salmon_project();
  auto answer = preview_of(id, R"(,"sections":["warnings"])");
  const auto& warnings = blocks_of(answer, "warnings");
  // The first two blocks come from Raven's log, the last two from the checks of the results. No
  // note stands between them here, because the table holds all entries.
  ASSERT_EQ(types_of(warnings), (std::vector<std::string>{"facts", "table", "text", "table"}));
  // After Raven's messages, the checks of the results, counted apart from Raven's: the low
  // flows far off (the channel store's dip to -0.0102 mm is numerical noise, as in the diagnosis).
  EXPECT_EQ(str(warnings.as_array()[2].at("text")), "Tolvane's own checks of the results, apart from Raven's log: 2 findings.");
  EXPECT_EQ(rows_of(warnings.as_array()[3]),
            (std::vector<std::vector<std::string>>{
                // The log NSE stands on the days both flows are above zero: the river runs dry on most.
                {"Low flows", "At hbv (subbasin 1) the log NSE is \u22121.99 on the 7,139 days both flows are above "
                              "zero: the low flows are simulated worse than their own mean would give."},
                {"Low flows", "At hbv (subbasin 1) the simulated Q95 is 0 m\u00b3/s against 3.85 m\u00b3/s observed "
                              "(\u2212100.0\u00a0%)."}}));
  // Counted here from the fixture's Raven_errors.txt.
  std::ifstream log(output(id) / "Raven_errors.txt");
  // Each comparison adds 1 or 0. Only the start of the line counts, so a message that mentions the
  // word further on is not taken for another entry.
  std::size_t warning_lines = 0, advisory_lines = 0;
  for (std::string line; std::getline(log, line);) {
    warning_lines += line.starts_with("WARNING");
    advisory_lines += line.starts_with("ADVISORY");
  }
  EXPECT_EQ(facts_of(warnings.as_array()[0]),
            (std::vector<std::pair<std::string, std::string>>{{"Raven's errors", "0"},
                                                              {"Raven's warnings", std::to_string(warning_lines)},
                                                              {"Raven's advisories", std::to_string(advisory_lines)}}));
  const auto rows = rows_of(warnings.as_array()[1]);
  // One row for each entry, with none merged or left out. The next checks pin the order: the first
  // row is a warning and the last an advisory.
  ASSERT_EQ(rows.size(), warning_lines + advisory_lines);
  EXPECT_EQ(rows[0], (std::vector<std::string>{
                         "Warning", "Gauge:Initialize: both snowfall and rainfall data are provided at a gauge, but "
                                    ":RainSnowFraction method is something other than RAINSNOW_DATA. Snow fraction will "
                                    "be recalculated."}));
  EXPECT_EQ(rows.back()[0], "Advisory");

  // A 45-entry log: 40 rows, errors first, and a note of the rest.
  std::string text = " Raven v4.12\n----\n";
  // Warnings are written first and errors after them, the opposite of the order expected in the
  // table. The error text holds colons of its own, "Time: 12:00", so only the first colon of the
  // line may part the level from the message.
  for (int i = 0; i < 30; ++i) text += "WARNING  : warning " + std::to_string(i) + "\n";
  for (int i = 0; i < 15; ++i) text += "ERROR    : Time: 12:00 error " + std::to_string(i) + "\n";
  write_text(output(id) / "Raven_errors.txt", text);
  const auto& many = blocks_of(preview_of(id, R"(,"sections":["warnings"])"), "warnings");
  ASSERT_EQ(types_of(many), (std::vector<std::string>{"facts", "table", "note", "text", "table"}));
  const auto cut = rows_of(many.as_array()[1]);
  // Of 45 entries 40 are shown: the 15 errors, then 25 warnings. So row 15 is the first warning,
  // in the log's own order, and 45 - 40 = 5 are left for the note.
  ASSERT_EQ(cut.size(), 40u);
  EXPECT_EQ(cut[0], (std::vector<std::string>{"Error", "Time: 12:00 error 0"}));
  EXPECT_EQ(cut[15], (std::vector<std::string>{"Warning", "warning 0"}));
  EXPECT_EQ(str(many.as_array()[2].at("text")), "5 more not listed. See Raven_errors.txt.");

  // A century of daily warnings of a bad gauge, then the error that stopped the run: the
  // error leads the table and the note counts every line left out.
  text = " Raven v4.12\n----\n";
  for (int i = 0; i < 5000; ++i) text += "WARNING  : max_temp<min_temp at gauge: G1 on day " + std::to_string(i) + "\n";
  text += "ERROR    : storage went negative in HRU 12\n";
  write_text(output(id) / "Raven_errors.txt", text);
  const auto& long_log = blocks_of(preview_of(id, R"(,"sections":["warnings"])"), "warnings");
  ASSERT_EQ(types_of(long_log), (std::vector<std::string>{"facts", "table", "note", "text", "table"}));
  // The counts are of the whole log, though the table stops at 40 rows. An error on the last line
  // must be counted and moved to the top, so reading cannot stop once the table is full.
  EXPECT_EQ(facts_of(long_log.as_array()[0]),
            (std::vector<std::pair<std::string, std::string>>{{"Raven's errors", "1"}, {"Raven's warnings", "5000"}, {"Raven's advisories", "0"}}));
  EXPECT_EQ(rows_of(long_log.as_array()[1])[0], (std::vector<std::string>{"Error", "storage went negative in HRU 12"}));
  // 5,000 warnings and 1 error make 5,001 entries; less the 40 rows shown, 4,961 remain.
  EXPECT_EQ(str(long_log.as_array()[2].at("text")), "4961 more not listed. See Raven_errors.txt.");

  // Raven echoes a file name of a Latin-1 model file as it is: the failed run's log is still
  // read, the byte that is not UTF-8 shown as U+FFFD.
  write_text(output(id) / "Raven_errors.txt",
             " Raven v4.12\n----\nADVISORY : PET_DATA was chosen\n"
             "ERROR    : :RedirectToFile (from .rvt): Cannot find file data_obs/Montr\xe9"
             "al_meteo.rvt\n");
  // In the text above, the literal breaks after \xe9 because the next letter, a, is a hex digit
  // and would become part of the escape. Two entries in the log mean two rows and no note of a
  // remainder.
  const auto& latin = blocks_of(preview_of(id, R"(,"sections":["warnings"])"), "warnings");
  ASSERT_EQ(types_of(latin), (std::vector<std::string>{"facts", "table", "text", "table"}));
  EXPECT_EQ(facts_of(latin.as_array()[0]),
            (std::vector<std::pair<std::string, std::string>>{{"Raven's errors", "1"}, {"Raven's warnings", "0"}, {"Raven's advisories", "1"}}));
  EXPECT_EQ(rows_of(latin.as_array()[1]),
            (std::vector<std::vector<std::string>>{
                {"Error", ":RedirectToFile (from .rvt): Cannot find file data_obs/Montr\uFFFDal_meteo.rvt"},
                {"Advisory", "PET_DATA was chosen"}}));

  // Raven stopped before its simulation and left only its banner: the section opens with the
  // failed run and the run the figures are of, not that Raven reported nothing.
  write_text(output(id) / "Raven_errors.txt", " Raven v4.12 w/ netCDF\n----------\n");
  // A failed record on top of the fixture's output gives two runs to tell apart: the last one,
  // which failed, and the one before, whose files are still in the folder and supply the figures.
  store_run(id, "stopped-early", execution::ExecutionStatus::Failed,
            "Raven stopped before the simulation: Cannot find or read .rvi file");
  const auto& stopped = blocks_of(preview_of(id, R"(,"sections":["warnings"])"), "warnings");
  const std::string opening = str(stopped.as_array()[0].at("text"));
  // The two times depend on when the test runs, so the pattern fixes only their form; all other
  // words must match, as regex_match covers the whole text.
  EXPECT_TRUE(std::regex_match(opening, std::regex("The last run, at [-0-9]{10} [:0-9]{8} UTC, failed: Raven stopped before "
                                                   "the simulation: Cannot find or read \\.rvi file\\. The figures in this "
                                                   "report are of the run before it, at [-0-9]{10} [:0-9]{8} UTC on this machine\\.")))
      << opening;
  EXPECT_EQ(json::write_compact(stopped).find("Raven reported no"), std::string::npos);
}

// An executive summary leaves the process table out; a run that wrote EnSim hydrographs
// is scored against the model's observations like its CSV form.
TEST_F(ReportGeneration, SummaryOverviewAndEnsimRunsAreWordedForWhatTheyAre) {
  TOLVANE_REQUIRE_FIXTURES();
  const std::string id = salmon_project();
  EXPECT_EQ(types_of(blocks_of(preview_of(id), "overview")), (std::vector<std::string>{"facts", "table"}));
  const auto executive = preview_of(id, R"(,"report_type":"executive")");
  EXPECT_EQ(types_of(blocks_of(executive, "overview")), std::vector<std::string>{"facts"});
  // The summary opens with the findings in a few sentences.
  EXPECT_EQ(section_ids(executive), (std::vector<std::string>{"summary", "overview", "performance", "water_balance"}));
  // Held in a variable before as_array() is called: the reference below points into it and would
  // dangle on a temporary.
  const auto summary_blocks = blocks_of(executive, "summary");
  const auto& summary = summary_blocks.as_array();
  ASSERT_EQ(summary.size(), 1u);
  const std::string findings = str(summary[0].at("text"));
  // The full text is pinned, so each figure must agree with its section: NSE 0.608 is rounded to
  // 0.61 here, and the 7,139 days are the 19,122 with both flows less the 11,983 on which the
  // simulated flow is zero.
  EXPECT_EQ(findings,
            "At hbv (subbasin 1), observed flows from Salmon-River-Near-Prince-George_Qobs_daily.rvt, the simulated "
            "flow fits the observed flow with an NSE of 0.61 (satisfactory) and a KGE of 0.59, over 19,122 days with "
            "both flows. Over the run the model makes 37.5 % less water than was observed (PBIAS \u221237.5\u00a0%). Low "
            "flows (Q95, the flow exceeded 95 % of the time) are simulated at 0 m\u00b3/s against 3.85 m\u00b3/s "
            "observed (\u2212100.0\u00a0%); the log NSE is \u22121.99 on the 7,139 days both flows are above zero. The "
            "water balance closes within the tolerance of a "
            "tenth of a percent of the inputs.");

  const fs::path rvi = input(id) / "raven-hbv-salmon.rvi";
  write_text(rvi, files::read_file(rvi) + "\n:WriteEnsimFormat\n");
  fs::remove(output(id) / "Hydrographs.csv");
  // A small table of four records with columns for precipitation and Q_1, where the number names
  // the subbasin. It has no observed flow, so any score must come from pairing it with the
  // observations that the model itself reads.
  write_text(output(id) / "Hydrographs.tb0",
             ":FileType tb0 ASCII EnSim 1.0\n:Format PeriodEnding\n:StartTime 1954-01-01 00:00:00.00\n"
             ":DeltaT 24:00:00.00\n  :ColumnName precip Q_1\n  :ColumnUnits mm/d m3/s\n:EndHeader\n"
             " 0.0 1\n 0 5.0\n 2.5 6.0\n 0 5.5\n");
  // The .rvi was changed above, so a run that ends now is recorded; the results then belong to the
  // model files as they are.
  store_run(id, "ensim", execution::ExecutionStatus::Completed);
  const auto performance = json::write_compact(blocks_of(preview_of(id), "performance"));
  EXPECT_NE(performance.find("NSE"), std::string::npos) << performance;
}

TEST_F(ReportGeneration, ReasonsOfSectionsWithNothingToShow) {
  // A project whose workspace is gone: its record still makes the overview.
  const std::string id = new_project("Gone");
  // The path is asked of the server before the folder goes. The project stays registered, which is
  // what lets the preview answer at all.
  fs::remove_all(workspace(id));
  auto answer = preview_of(id);
  EXPECT_EQ(reason_of(answer, "warnings"), kNoRun);
  EXPECT_EQ(reason_of(answer, "performance"), kNoRun);
  // Only that there is a reason is asked here, since this section takes its wording from the
  // water-balance reader and not from the sentence about the missing run.
  EXPECT_NE(reason_of(answer, "water_balance"), "null");
  // The missing model folder is the alignment's issue, a note of the data section.
  // Every section of the type stands, those without content with their reason.
  EXPECT_EQ(section_ids(answer), (std::vector<std::string>{"overview", "data", "performance", "water_balance",
                                                          "calibration", "sensitivity", "scenarios", "warnings"}));
  // Holds for any number of notes; a table or a fact would mean that the section claims data from
  // a folder that is gone.
  for (const auto& type : types_of(blocks_of(answer, "data"))) EXPECT_EQ(type, "note");
  EXPECT_EQ(json::write_compact(blocks_of(answer, "performance")), R"([{"type":"text","text":")" + kNoRun + R"("}])");
  // "custom" is what a model opened from a folder is, nothing to tell of the model.
  EXPECT_EQ(facts_of(blocks_of(answer, "overview").as_array()[0]),
            (std::vector<std::pair<std::string, std::string>>{{"Project", "Gone"}}));
}

// A reader that fails on a malformed file makes its section say so, instead of a section
// that reads as if there were nothing to show.
TEST_F(ReportGeneration, ASectionWhoseFileIsMalformedSaysItCouldNotBeMade) {
  TOLVANE_REQUIRE_FIXTURES();
  struct Case {
    std::string section;
    std::function<void(const fs::path& output, const fs::path& state)> spoil;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"performance",
       [](const fs::path& output, const fs::path&) { write_text(output / "Hydrographs.csv", std::string("\0\0\x01binary\n", 10)); },
       "The scores could not be computed: Hydrographs.csv in the output folder is not a Raven output file: it does "
       "not start with a line of column names. Run the model again to write it anew."},
      {"sensitivity",
       [](const fs::path&, const fs::path& state) {
         // The byte 0xFF does not occur in UTF-8, so the file cannot be read as JSON text. The end
         // of the expected reason is the C library's message for an invalid byte sequence.
         write_text(state / "sensitivity" / "latest.json", "{\"summary\":\"\xff\"}");
       },
       "The last sensitivity analysis could not be read: Could not read latest.json: Invalid or incomplete multibyte "
       "or wide character."},
  };
  for (const auto& c : cases) {
    const std::string id = salmon_project("Spoilt " + c.section);
    // A completed run is recorded so that the performance section gets as far as opening the file.
    // Without one it could stop at the reason that no run has finished, and the malformed file
    // would go unseen.
    store_run(id, "run", execution::ExecutionStatus::Completed);
    c.spoil(output(id), state(id));
    const auto answer = preview_of(id);
    EXPECT_EQ(reason_of(answer, c.section), c.reason) << c.section;
    // The other sections stand.
    EXPECT_EQ(reason_of(answer, "overview"), "null") << c.section;
  }
}

// --- calibration, sensitivity and scenarios from their stored forms ---

void store_session(const fs::path& state_dir, const std::string& calibration_id, const std::string& status,
                   std::optional<double> best, std::uint32_t runs = 12) {
  // Builds a session and writes it with the calibration service's own writer, so the file has the
  // stored form. The project's id is taken from the last part of state_dir, which must therefore
  // be the folder that state() returns. Baseline values are left unset; the test that needs them
  // adds them afterwards.
  calibration::CalibrationSession s;
  s.calibration_id = calibration_id;
  s.project_id = state_dir.filename().string();
  s.status = status;
  s.algorithm = "dds";
  s.objective_function = "NSE";
  s.current_iteration = runs;
  s.max_iterations = 50;
  s.best_objective = best;
  // A name, the lower and upper bound and the initial value. HBV_BETA has no initial value and is
  // missing from the best parameters as well, so its row in the report must show a dash for both.
  s.parameters = {{"HBV_K1", 0.01, 0.5, 0.05, std::nullopt}, {"HBV_BETA", 1, 6, std::nullopt, std::nullopt}};
  s.best_parameters = {{"HBV_K1", 0.125}};
  for (std::uint32_t i = 1; i <= 3; ++i) {
    calibration::HistoryEntry h;
    h.iteration = i;
    // Gives 0.55, no value and 0.65 for the three runs. The empty second entry stands for a run
    // without a score and has to show as a gap in the convergence chart.
    h.objective_value = i == 2 ? std::nullopt : std::optional<double>(0.5 + 0.05 * i);
    // The best value so far rises evenly, 0.55, 0.575 and 0.6, and is there for the second run
    // too.
    h.best_objective = 0.55 + 0.05 * (i - 1) / 2;
    s.history.push_back(h);
  }
  // The same time for all sessions, so these stored times give no hint which of two is the later
  // one.
  s.created_at = *timefmt::parse("2025-03-01T14:02:33.5Z");
  s.updated_at = s.created_at;
  write_text(state_dir / "calibrations" / (calibration_id + ".json"), calibration::session_text(s));
}

TEST_F(ReportGeneration, CalibrationSectionReportsTheFinishedSession) {
  const std::string id = new_project("Cal");
  const fs::path dir = state(id);
  // Asks the server anew on each call, so it sees the session files written in between.
  auto reason = [&] { return reason_of(preview_of(id), "calibration"); };
  store_session(dir, "11111111-1111-4111-8111-111111111111", "interrupted", std::nullopt);
  EXPECT_EQ(reason(), kNoCalibration);
  // Two sessions with results now stand beside the interrupted one. The facts checked below are
  // those of the completed session, with 0.64, and not of the stopped one with 0.61.
  store_session(dir, "22222222-2222-4222-8222-222222222222", "stopped", 0.61);
  store_session(dir, "33333333-3333-4333-8333-333333333333", "completed", 0.64);

  auto answer = preview_of(id, R"(,"sections":["calibration"])");
  const auto& blocks = blocks_of(answer, "calibration");
  ASSERT_EQ(types_of(blocks), (std::vector<std::string>{"facts", "table", "chart"}));
  EXPECT_EQ(facts_of(blocks.as_array()[0]), (std::vector<std::pair<std::string, std::string>>{
                                                {"Algorithm", "dds"},
                                                {"Objective", "NSE"},
                                                {"Status", "Completed"},
                                                {"Model runs", "12 of 50"},
                                                {"Best objective", "0.64"},
                                                {"Started", "2025-03-01 14:02 UTC"},
                                                {"Applied to the model", "No"},
                                            }));
  // The columns after the name are lower bound, upper bound, initial and best value.
  EXPECT_EQ(rows_of(blocks.as_array()[1]),
            (std::vector<std::vector<std::string>>{{"HBV_K1", "0.01", "0.5", "0.05", "0.125"},
                                                   {"HBV_BETA", "1", "6", kDash, kDash}}));
  const auto& chart = blocks.as_array()[2].at("chart");
  EXPECT_EQ(str(chart.at("title")), "Convergence");
  EXPECT_EQ(str(chart.at("y_label")), "NSE");
  EXPECT_EQ(strings_of(chart.at("x")), (std::vector<std::string>{"1", "2", "3"}));
  // The second run had no objective, so its point is null. It keeps its place on the axis: the
  // runs 1, 2 and 3 are all in the x values above.
  EXPECT_TRUE(chart.at("series").as_array()[1].at("values").as_array()[1].is_null());

  // With both options off only the facts remain: here the parameter table goes too.
  auto plain = preview_of(id, R"(,"sections":["calibration"],"options":{"include_tables":false,"include_charts":false})");
  EXPECT_EQ(types_of(blocks_of(plain, "calibration")), std::vector<std::string>{"facts"});
}

// On a run with observed flows the calibration and the sensitivity name the gauge their
// objective scores, with its observation file, and the calibration shows its fit before and
// after; the values a parameter had before stand where the session kept no initial one.
TEST_F(ReportGeneration, CalibrationAndSensitivityNameTheGaugeTheyScore) {
  TOLVANE_REQUIRE_FIXTURES();
  const std::string id = salmon_project("Scored");
  const fs::path file = state(id) / "calibrations" / "44444444-4444-4444-8444-444444444444.json";
  store_session(state(id), "44444444-4444-4444-8444-444444444444", "completed", 0.64);
  // store_session leaves the values from before the calibration out, so the file is read back,
  // completed and written again in the same form.
  auto session = calibration::parse_session(files::read_file(file));
  session.baseline_objective = 0.608;
  session.baseline_metrics = {{"NSE", 0.608339}, {"KGE", 0.5893}, {"LOG_NSE", 0.5}, {"R2", 0.61}, {"PEAK_ERROR", -12.5}};
  session.best_metrics = {{"NSE", 0.64}, {"KGE", 0.7012}, {"LOG_NSE", 0.55}, {"R2", 0.66}, {"PEAK_ERROR", -8.25}};
  // The first run carries the parameters it was made with. HBV_BETA = 2.5 from here must fill the
  // initial value that the session itself does not have.
  session.history.front().parameters = {{"HBV_K1", 0.05}, {"HBV_BETA", 2.5}};
  write_text(file, calibration::session_text(session));
  // The arrays in indices go by position with parameter_names, here one entry each. The numbers
  // fit together: 0.6123 at the high value less 0.6 at the low one is the swing of 0.0123.
  write_text(state(id) / "sensitivity" / "latest.json",
             R"({"summary":"One at a time · NSE · 1 parameter","results":{"method":"nominal_range",)"
             R"("objective_function":"NSE","rankings":{"HBV_BETA":1},"parameter_names":["HBV_BETA"],)"
             R"("indices":{"absolute_swing":[0.0123],"objective_low":[0.6],"objective_high":[0.6123]},)"
             R"("metadata":{"objective_nominal":0.608}}})");

  const auto answer = preview_of(id, R"(,"sections":["calibration","sensitivity"])");
  const std::string gauge = "hbv (subbasin 1), observed flows from Salmon-River-Near-Prince-George_Qobs_daily.rvt";
  const auto& calibration = blocks_of(answer, "calibration");
  ASSERT_EQ(types_of(calibration), (std::vector<std::string>{"facts", "text", "table", "table", "chart"}));
  const auto facts = facts_of(calibration.as_array()[0]);
  // Found by value and not by position, since only the presence of the fact is tested. This text
  // goes on to name the observation file, so a reader can tell which series was fitted.
  EXPECT_NE(std::find(facts.begin(), facts.end(), std::pair<std::string, std::string>{"Gauge scored", gauge}), facts.end());
  EXPECT_NE(std::find(facts.begin(), facts.end(), std::pair<std::string, std::string>{"Objective before", "0.608"}),
            facts.end());
  EXPECT_EQ(str(calibration.as_array()[1].at("text")),
            "Fit at hbv (subbasin 1) before the calibration (the model's own values) and with the best parameters:");
  // Scores are shown with three decimals, so 0.64 reads 0.640 and 0.5893 reads 0.589. The peak
  // error is a percentage with three significant digits and a true minus sign, U+2212, not a
  // hyphen.
  EXPECT_EQ(rows_of(calibration.as_array()[2]),
            (std::vector<std::vector<std::string>>{{"NSE", "0.608", "0.640"},
                                                   {"KGE", "0.589", "0.701"},
                                                   {"log NSE", "0.500", "0.550"},
                                                   {"R\u00b2", "0.610", "0.660"},
                                                   {"Peak flow error (%)", "\u221212.5", "\u22128.25"}}));
  // HBV_BETA had no initial value in the session: the first run's value stands for it.
  EXPECT_EQ(rows_of(calibration.as_array()[3])[1], (std::vector<std::string>{"HBV_BETA", "1", "6", "2.5", kDash}));
  // The title names the objective and the gauge. For a project without a model run, the test above
  // expects plain "Convergence".
  EXPECT_EQ(str(calibration.as_array()[4].at("chart").at("title")), "Convergence of NSE at hbv (subbasin 1)");

  const auto& sensitivity = blocks_of(answer, "sensitivity");
  ASSERT_EQ(types_of(sensitivity), (std::vector<std::string>{"facts", "table", "note"}));
  const auto sensitivity_facts = facts_of(sensitivity.as_array()[0]);
  EXPECT_EQ(sensitivity_facts.back(), (std::pair<std::string, std::string>{"Gauge scored", gauge}));
  EXPECT_EQ(strings_of(sensitivity.as_array()[1].at("columns")),
            (std::vector<std::string>{"Rank", "Parameter", "NSE at low", "NSE at nominal", "NSE at high", "Objective swing"}));
  EXPECT_EQ(rows_of(sensitivity.as_array()[1]),
            (std::vector<std::vector<std::string>>{{"1", "HBV_BETA", "0.6", "0.608", "0.612", "0.0123"}}));
  EXPECT_TRUE(str(sensitivity.as_array()[2].at("text")).find("Objective swing: how far the NSE moves") != std::string::npos);

  // The gauge an analysis stored is the one it names.
  const auto named = preview_of(id, R"(,"sections":["sensitivity"],"sensitivity":{"results":{"method":"nominal_range",)"
                                    R"("rankings":{"a":1},"parameter_names":["a"],"gauge":{"subbasin_id":"7","label":"x"}}})");
  // The stored gauge is subbasin 7, which this model does not have, yet it is what the section
  // must name. The gauge of the model may not take its place, and the label "x" is not used.
  EXPECT_EQ(facts_of(blocks_of(named, "sensitivity").as_array()[0]).back(),
            (std::pair<std::string, std::string>{"Gauge scored", "subbasin 7"}));
}

TEST_F(ReportGeneration, SensitivitySectionFromTheStoredOrTheSentResult) {
  const std::string id = new_project("Sens");
  // Built to be awkward: two parameters share rank 2, one rank is not a whole number, one index is
  // text and k9 is missing from parameter_names. The method is in capitals, and still has to be
  // known as Sobol by its column heading.
  write_text(state(id) / "sensitivity" / "latest.json", R"({
  "summary": "Sobol · NSE · 3 parameters",
  "started_at": "2025-03-01T10:00:00Z",
  "finished_at": "2025-03-01T10:05:00Z",
  "results": {
    "method": "SOBOL",
    "rankings": {"k3": 2, "k2": 1, "k1": 2, "k9": 3.5},
    "parameter_names": ["k1", "k2", "k3"],
    "indices": {"ST": [0.25, 0.5, "x"]},
    "n_samples": 96
  }
})");
  // What is sent with the request normally goes before the stored result, but an array is no
  // result, so the stored one is used.
  const auto& stored = blocks_of(preview_of(id, R"(,"sensitivity":[1])"), "sensitivity");
  ASSERT_EQ(types_of(stored), (std::vector<std::string>{"facts", "table", "note"}));
  EXPECT_EQ(facts_of(stored.as_array()[0]), (std::vector<std::pair<std::string, std::string>>{
                                                {"Analysis", "Sobol \u00b7 NSE \u00b7 3 parameters"}, {"Model runs", "96"}}));
  EXPECT_EQ(strings_of(stored.as_array()[1].at("columns")), (std::vector<std::string>{"Rank", "Parameter", "Total index"}));
  // Rows are sorted by rank, and the tie keeps the order of the rankings object: k3 before k1. An
  // index is looked up through the parameter's place in parameter_names, so k1 gets 0.25, while
  // "x" and the missing k9 give a dash. The rank 3.5 becomes the largest signed 64-bit number and
  // so sorts last.
  EXPECT_EQ(rows_of(stored.as_array()[1]), (std::vector<std::vector<std::string>>{
                                               {"1", "k2", "0.5"},
                                               {"2", "k3", kDash},
                                               {"2", "k1", "0.25"},
                                               {"9223372036854775807", "k9", kDash},
                                           }));

  struct Case {
    std::string sent;
    std::string reason;  // empty: the section has content
    std::vector<std::string> heading_and_first_row;
  };
  // For a case with content the list holds the third column's heading and then all cells of the
  // first row. Morris has one measure and so four entries; the one-at-a-time method shows three
  // objective values before the swing and has seven. Without a named objective the heading says
  // "objective".
  const std::vector<Case> cases{
      {R"({"results":{"method":"morris","rankings":{"a":1},"parameter_names":["a"],"indices":{"mu_star":[2]}}})", "",
       {"\u03bc*", "1", "a", "2"}},
      {R"({"results":{"method":"nominal_range","rankings":{"a":-1},"parameter_names":["a"],"indices":{"absolute_swing":[0.5]}}})",
       "", {"objective at low", "-1", "a", kDash, kDash, kDash, "0.5"}},
      // The objective at the low, nominal and high values stand before the swing.
      {R"({"results":{"method":"nominal_range","objective_function":"KGE","rankings":{"a":1},"parameter_names":["a"],)"
       R"("indices":{"absolute_swing":[0.000869],"objective_low":[0.61],"objective_high":[0.610869]},)"
       R"("metadata":{"objective_nominal":0.6104}}})",
       "", {"KGE at low", "1", "a", "0.61", "0.61", "0.611", "8.69\u00d710\u207b\u2074"}},  // below 0.001: ×10ⁿ, as every report number
      {R"({})", "The last sensitivity analysis has no rankings.", {}},
      {R"({"results":{"rankings":{}}})", "The last sensitivity analysis has no rankings.", {}},
  };
  for (const auto& c : cases) {
    // The stored file from above is still there, so each case also shows that the result sent with
    // the request is preferred, even when it has no rankings.
    auto answer = preview_of(id, R"(,"sections":["sensitivity"],"sensitivity":)" + c.sent);
    EXPECT_EQ(reason_of(answer, "sensitivity"), c.reason.empty() ? "null" : c.reason) << c.sent;
    if (!c.reason.empty()) continue;
    const auto& blocks = blocks_of(answer, "sensitivity");
    const auto& table = blocks.as_array()[1];
    // Columns 0 and 1 are the rank and the name for every method; the third is the first that
    // depends on it.
    std::vector<std::string> got{str(table.at("columns").as_array()[2])};
    const auto rows = rows_of(table);
    ASSERT_FALSE(rows.empty()) << c.sent;
    got.insert(got.end(), rows[0].begin(), rows[0].end());
    EXPECT_EQ(got, c.heading_and_first_row) << c.sent;
  }
  // Without a summary the method names the analysis.
  auto unnamed = preview_of(id, R"(,"sensitivity":{"results":{"method":"nominal_range","rankings":{"a":1}}})");
  // Neither a summary nor a number of samples was sent: the method's raw name stands in for the
  // first, and the second is said to be not recorded instead of being left out.
  EXPECT_EQ(facts_of(blocks_of(unnamed, "sensitivity").as_array()[0]),
            (std::vector<std::pair<std::string, std::string>>{{"Analysis", "nominal_range"}, {"Model runs", "not recorded"}}));
  // Only with the stored file gone, and nothing sent, does the section ask for an analysis to be
  // run.
  fs::remove(state(id) / "sensitivity" / "latest.json");
  EXPECT_EQ(reason_of(preview_of(id), "sensitivity"), kNoSensitivity);
}

// Adds the creation of scenarios to the report fixture. Its tests are about what the report says
// of them, so scenarios go in through the public route and only batches are written as files.
class ReportScenarios : public ReportGeneration {
 protected:
  void create_scenario(const std::string& project, const std::string& name, const std::string& type,
                       const std::string& parameters) {
    // parameters is JSON text and is parsed first, so that it goes into the body as an object and
    // not as a quoted string. A failed ASSERT leaves only this helper; the test itself goes on.
    json::object body{{"name", name}, {"scenario_type", type}, {"parameters", json::parse(parameters)},
                      {"base_project_id", project}};
    auto r = server_.post_json("/api/scenarios/create", json::write_compact(body));
    ASSERT_EQ(r.status, 200) << r.body;
  }
};

// Each scenario's row says what it changes, as the builder set it, not only its type.
TEST_F(ReportScenarios, ScenarioTableListsTheProjectsScenarios) {
  const std::string id = new_project("Scen");
  create_scenario(id, "Urban growth", "land_use", R"({"urbanization_percent": 10})");
  create_scenario(id, "Warmer", "climate_change", R"({"temperature_delta": 2, "precipitation_factor": 1.1})");
  // The two Melt scenarios set the same parameter in different ways: a value gives "MELT_FACTOR =
  // 3", a change in multiplier mode gives "MELT_FACTOR × 1.3". The reader must be able to tell
  // them apart from the table.
  create_scenario(id, "Melt 3", "parameters", R"({"parameter_values": {"MELT_FACTOR": 3}})");
  create_scenario(id, "Melt scaled", "parameters", R"({"parameter_changes": {"MELT_FACTOR": 1.3}, "parameter_mode": "multiplier"})");
  const auto& blocks = blocks_of(preview_of(id, R"(,"sections":["scenarios"])"), "scenarios");
  ASSERT_EQ(types_of(blocks), (std::vector<std::string>{"table", "text"}));
  EXPECT_EQ(strings_of(blocks.as_array()[0].at("columns")), (std::vector<std::string>{"Scenario", "Type", "Change", "Last run"}));
  EXPECT_EQ(str(blocks.as_array()[1].at("text")),
            "No scenario has a completed run yet, so there are no scenario flows to compare. Run the scenarios from "
            "Batch, then make the report again.");
  auto rows = rows_of(blocks.as_array()[0]);
  // Sorted by name before the comparison, so the test does not depend on the order in which the
  // section lists them.
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{
                      {"Melt 3", "Parameters", "MELT_FACTOR = 3", "Draft"},
                      {"Melt scaled", "Parameters", "MELT_FACTOR \u00d7 1.3", "Draft"},
                      {"Urban growth", "Land use change", "urbanization +10\u00a0%", "Draft"},
                      {"Warmer", "Climate change", "+2\u00a0\u00b0C, precipitation \u00d7 1.1", "Draft"}}));
}

TEST_F(ReportScenarios, LatestBatchFollowsTheScenarioTable) {
  const std::string id = new_project("Batch");
  create_scenario(id, "Urban growth", "land_use", R"({"urbanization_percent": 10})");
  // The last digit of the job id is the length of the status, which makes the ids differ within a
  // batch: 8 for complete, 6 for failed, 9 for cancelled. A second job of the same status would
  // repeat an id.
  const auto job = [&](const std::string& status) {
    return R"({"job_id": "0f0f0f0f-0000-4000-8000-00000000000)" + std::to_string(status.size()) +
           R"(", "scenario_id": "s", "scenario_name": "Urban growth", "project_id": ")" + id + R"(", "status": ")" +
           status +
           R"(", "start_time": null, "end_time": null, "duration_seconds": null, "error_message": null, "output_path": null, "workspace": null, "summary": null})";
  };
  // Writes a batch file in its stored form. The creation time serves as start and end too, so it
  // is the one time that sets two batches apart.
  const auto batch = [&](const std::string& batch_id, const std::string& name, const std::string& created,
                         const std::string& jobs) {
    write_text(state(id) / "batches" / (batch_id + ".json"),
               R"({"batch_id": ")" + batch_id + R"(", "project_id": ")" + id + R"(", "name": ")" + name +
                   R"(", "description": null, "status": "complete_with_errors", "max_concurrent": 2, "created_at": ")" +
                   created + R"(", "start_time": ")" + created + R"(", "end_time": ")" + created +
                   R"(", "jobs": [)" + jobs + "]}");
  };
  batch("aaaaaaaa-0000-4000-8000-000000000001", "Older", "2025-03-01T09:00:00Z", job("complete"));
  // Created a day after the first, so this is the batch the section has to describe, and the older
  // one is not to be mentioned in the facts.
  batch("aaaaaaaa-0000-4000-8000-000000000002", "Newest", "2025-03-02T09:00:00Z",
        job("complete") + "," + job("failed") + "," + job("cancelled"));
  const auto& blocks = blocks_of(preview_of(id, R"(,"sections":["scenarios"])"), "scenarios");
  ASSERT_EQ(types_of(blocks), (std::vector<std::string>{"table", "text", "facts", "note"}));
  // One completed run gives no range between scenarios, so a note takes the place of the spread
  // and names the batch it speaks of.
  EXPECT_EQ(str(blocks.as_array()[3].at("text")),
            "No ensemble spread: the latest batch, Newest, has 1 completed run, and a spread needs at least two.");
  // Three jobs were planned, one completed and one failed. The cancelled one is in the total of 3
  // but is not counted among the failed.
  EXPECT_EQ(facts_of(blocks.as_array()[2]),
            (std::vector<std::pair<std::string, std::string>>{
                {"Latest batch", "Newest"}, {"Status", "Complete with errors"}, {"Scenarios run", "1 of 3 (1 failed)"}}));
}

// --- generated report files ---

struct Run {
  // -1 means that no process could be started. Otherwise it is what pclose returns, a wait status
  // and not a plain exit code; 0 still means success.
  int status = -1;
  std::string output;
};

// The command goes through the shell, so the caller must quote paths. Error output is joined to
// the normal output, which lets a failed check print the tool's own message.
Run run(const std::string& command) {
  Run r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  // Reads to the end of the output before pclose waits for the process. A tool that writes more
  // than the pipe holds would otherwise block, or be cut off when the pipe closes.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.output.append(buf, n);
  r.status = ::pclose(p);
  return r;
}

bool has_tool(const std::string& name) { return run("command -v " + name).status == 0; }

// What the report core's PDF checks ask of every PDF: qpdf finds no fault, and the text
// poppler extracts shows the given texts.
void expect_sound_pdf(const fs::path& pdf, const std::vector<std::string>& texts) {
  // A missing tool fails the test and does not skip it, so a machine without them cannot pass
  // unnoticed with its PDFs unchecked.
  if (!has_tool("qpdf") || !has_tool("pdftotext")) {
    ADD_FAILURE() << "qpdf and pdftotext are needed to check " << pdf << " (Debian: qpdf, poppler-utils)";
    return;
  }
  // The path stands in single quotes for the shell, so it must not contain one itself.
  const auto check = run("qpdf --check '" + pdf.string() + "'");
  EXPECT_EQ(check.status, 0) << check.output;
  // Asked in addition to the exit status, so the check has really gone through the file's streams
  // and said so.
  EXPECT_NE(check.output.find("No syntax or stream encoding errors found"), std::string::npos) << check.output;
  // The dash sends the text to standard output. -layout keeps words that share a line on the page
  // together, but a text that wraps in the PDF would not be found as one piece, so the texts
  // should be short.
  const auto text = run("pdftotext -layout '" + pdf.string() + "' -");
  EXPECT_EQ(text.status, 0) << text.output;
  for (const auto& t : texts) EXPECT_NE(text.output.find(t), std::string::npos) << t << " not in " << pdf;
}

// Sorted because a directory is listed in no particular order. The folder must exist, as the
// iterator throws otherwise.
std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(ReportGeneration, GeneratesEveryFormatUnderItsName) {
  TOLVANE_REQUIRE_FIXTURES();
  const std::string id = salmon_project("Bow River");
  // Gives the calibration section content, so each file also has to carry a convergence chart; the
  // Markdown check below looks for its title.
  store_session(state(id), "33333333-3333-4333-8333-333333333333", "completed", 0.64);
  const fs::path reports = state(id) / "reports";
  struct Case {
    std::string format, extension;
  };
  // "markdown" and "md" are two names for one format: both give a .md file, and the answer says
  // "md" for either.
  const std::vector<Case> cases{{"pdf", "pdf"}, {"markdown", "md"}, {"md", "md"}, {"docx", "docx"}, {"pptx", "pptx"}};
  std::vector<std::string> written;
  for (const auto& c : cases) {
    auto r = generate(id, R"(,"format":")" + c.format + "\"");
    ASSERT_EQ(r.status, 200) << c.format << ": " << r.body;
    const auto answer = r.json().as_object();
    std::vector<std::string> keys;
    for (const auto& kv : answer) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"success", "filename", "size", "format"}));
    EXPECT_EQ(answer.at("success"), json::value(true));
    EXPECT_EQ(str(answer.at("format")), c.extension);
    const std::string name = str(answer.at("filename"));
    // The name is made of the project, the title and eight hex digits. The title starts with the
    // project's name by default, yet "bow-river" stands in the file name only once.
    EXPECT_TRUE(std::regex_match(name, std::regex("bow-river-technical-report-[0-9a-f]{8}\\." + c.extension))) << name;
    const fs::path file = reports / name;
    ASSERT_TRUE(fs::is_regular_file(file)) << name;
    EXPECT_EQ(answer.at("size").to_number<std::uintmax_t>(), fs::file_size(file));
    written.push_back(name);

    // The last text is the NSE of the fixture, so a file that has the headings but not the figures
    // does not pass.
    const std::vector<std::string> texts{"Bow River", "technical report", "0.608"};
    if (c.extension == "pdf") expect_sound_pdf(file, texts);
    if (c.extension == "md") {
      const std::string md = files::read_file(file);
      for (const auto& t : texts) EXPECT_NE(md.find(t), std::string::npos) << t;
      EXPECT_NE(md.find("Convergence"), std::string::npos);
    }
    if (c.extension == "docx" || c.extension == "pptx") {
      office::Package package(files::read_file(file));
      office::expect_sound_package(package);
      keep_for_readers(file, "bow-river." + c.extension, {texts, {0}, ""});
    }
  }
  // Every answer named its own file, and nothing else is left: no chart picture, no
  // temporary file.
  std::sort(written.begin(), written.end());
  // Compares the complete folder, so five requests must have left exactly five files under the
  // names they were answered with. The two Markdown reports are separate files.
  EXPECT_EQ(folder_names(reports), written);
}

TEST_F(ReportGeneration, FileNamesAndRefusalsOfGeneration) {
  const std::string id = bare_project("Bow River");
  // No section with content: nothing is written, not even the folder.
  auto none = generate(id, R"(,"format":"pdf","sections":["nope"])");
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.body, R"({"detail":"Choose at least one section that has content."})");
  EXPECT_FALSE(fs::exists(state(id) / "reports"));
  // The same choice of sections is no error in a preview, which answers with an empty document and
  // the eight records. Only the making of a file refuses it.
  EXPECT_EQ(preview_of(id, R"(,"sections":["nope"])").at("sections").as_array().size(), 8u);

  const std::string wave = bare_project("\U0001F30A");  // nothing to transliterate
  struct Case {
    std::string project, rest, name;
  };
  // Accents are dropped, and runs of other characters become one hyphen: "Review: Café & Co."
  // gives review-cafe-co. A title with nothing usable, "?!", falls back to the type's id, a blank
  // one to the type's label. The title part is cut at 80 characters, and a project name without a
  // letter leaves its part empty.
  const std::vector<Case> cases{
      {id, R"(,"title":"  Spring Review: Café & Co.  ")", "bow-river-spring-review-cafe-co-"},
      {id, R"(,"title":"?!","report_type":"executive")", "bow-river-executive-"},
      {id, R"(,"title":" ","report_type":"calibration")", "bow-river-calibration-report-"},
      {id, R"(,"title":")" + std::string(100, 'a') + "\"", "bow-river-" + std::string(80, 'a') + "-"},
      {wave, "", "-technical-report-"},
  };
  for (const auto& c : cases) {
    auto r = generate(c.project, R"(,"format":"md","sections":["overview"])" + c.rest);
    ASSERT_EQ(r.status, 200) << c.rest << ": " << r.body;
    const std::string name = str(r.json().at("filename"));
    // The part after the expected start is 11 characters long: eight hex digits and ".md". The
    // exact length shows that nothing else has been put between them.
    EXPECT_TRUE(name.starts_with(c.name) && name.size() == c.name.size() + 11 && name.ends_with(".md")) << name;
    EXPECT_TRUE(fs::is_regular_file(state(c.project) / "reports" / name)) << name;
  }
  // The same request twice: two reports.
  const auto first = str(generate(id, R"(,"format":"md","sections":["overview"])").json().at("filename"));
  const auto second = str(generate(id, R"(,"format":"md","sections":["overview"])").json().at("filename"));
  EXPECT_NE(first, second);
  // Without their last 11 characters the two names are equal, so only the hex digits keep the
  // second report from replacing the first.
  EXPECT_EQ(first.substr(0, first.size() - 11), second.substr(0, second.size() - 11));
}

}  // namespace
}  // namespace tolvane::testing
