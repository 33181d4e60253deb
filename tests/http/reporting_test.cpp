// Report routes on the real server: the report folder's list, download and delete, with
// the names they refuse, and the quick text and Markdown summaries of a run.
#include "support/json_fields.hpp"
#include "support/test_server.hpp"

#include "core/atomic_write.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "services/reporting/wording.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

// Missing parent folders are made first, so a project's reports folder comes into being with its
// first report. An existing file is cut to nothing and rewritten. The stream is a temporary,
// closed at the end of its statement, so the bytes are out before a caller sets the file's times.
void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Sets the modification time to the RFC 3339 time given.
void set_modified(const fs::path& p, const std::string& rfc3339) {
  const auto tp = timefmt::parse(rfc3339);
  ASSERT_TRUE(tp) << rfc3339;
  // The count is split as nanoseconds into whole seconds and a remainder: a time ending in 00.5 s
  // gives a tv_nsec of 500,000,000. This holds for times from 1970 on, since an earlier one would
  // leave a negative remainder, which utimensat does not take.
  const auto ns = tp->time_since_epoch().count();
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ns / 1'000'000'000;
  times[0].tv_nsec = times[1].tv_nsec = ns % 1'000'000'000;
  // Access and modification time are both set. With AT_SYMLINK_NOFOLLOW a link would get the time
  // itself and its target would keep its own.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// A string comes back as its bare characters, without quotes or escapes. Any other value comes
// back as compact JSON, so an unexpected null or number shows up in the failed comparison instead
// of throwing.
std::string text_of(const json::value& v) { return v.is_string() ? std::string(v.as_string()) : json::write_compact(v); }

// GoogleTest builds a new fixture for each test, so every test has its own server and starts
// without the projects of another. The helpers put report files straight into the server's store
// on disk, and the tests then look at them through the HTTP routes.
class ReportRoutes : public ::testing::Test {
 protected:
  TestServer server_;

  // The name and model type are pasted into the JSON unescaped, so neither may hold a double quote
  // or a backslash. The id returned is what the file helpers use to find the project's folder.
  std::string new_project(const std::string& name, const std::string& model_type = "custom") {
    auto r = server_.post_json("/api/projects", R"({"name":")" + name + R"(","model_type":")" + model_type + R"("})");
    EXPECT_EQ(r.status, 201) << r.body;
    return std::string(r.json().at("id").as_string());
  }
  fs::path reports(const std::string& id) const { return server_.store() / "registry" / id / "reports"; }
  // Gives a project one report and returns its path. Reports that name no time all share the
  // default one, so in a list they tie and their order comes from something other than time.
  fs::path report(const std::string& id, const std::string& name, std::string_view bytes,
                  const std::string& modified = "2025-03-01T09:00:00+00:00") const {
    const fs::path p = reports(id) / name;
    write_text(p, bytes);
    // The time has to be set after the write, because writing would move it to the present.
    set_modified(p, modified);
    return p;
  }
  // The query is appended as it stands and so brings its own question mark. This helper is for
  // lists that succeed; tests of refusals call the route themselves to see the status.
  json::object list(const std::string& query = "") const {
    auto r = server_.get("/api/reporting/list" + query);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json().as_object();
  }
};

std::vector<std::string> names_of(const json::object& answer) {
  std::vector<std::string> out;
  for (const auto& e : answer.at("reports").as_array()) out.emplace_back(e.at("filename").as_string());
  return out;
}

TEST_F(ReportRoutes, ListsReportFilesOfEveryProjectNewestFirst) {
  const std::string first = new_project("Bow River");
  const std::string second = new_project("Elbow");
  // The times are spread so that the newest and the third newest belong to one project and the
  // second newest to the other. A list sorted within each project and then joined would come out
  // in another order.
  report(first, "bow-technical-report-1a2b3c4d.pdf", "%PDF-1.7 a", "2025-03-01T09:15:02.123456789+00:00");
  report(first, "bow-technical-report-5e6f7a8b.docx", "PK docx", "2025-03-03T10:00:00+00:00");
  report(second, "elbow-executive-summary-0badcafe.pptx", "PK pptx", "2025-03-02T12:30:00.5+00:00");
  report(second, "a.tar.md", "# md", "2025-02-01T00:00:00.000001+00:00");
  report(second, ".x.md", "# hidden but a report", "2025-01-01T00:00:00+00:00");
  // Not reports: another letter case or format, a name that is only an extension, other
  // files, a folder, a link, and the temporary names of writers at work.
  for (const char* name : {"a.PDF", "b.markdown", ".md", "notes.txt", ".elbow-x.pptx.tmp", ".elbow-x.pptx.chart0.png",
                           ".r.pdf.tmp-1a2b3c4d"})
    report(second, name, "x");
  fs::create_directories(reports(second) / "old.pdf");
  // The link's target is relative to the folder the link is in, so it leads to a real report,
  // a.tar.md. It is left out for being a link, not for being broken.
  fs::create_symlink("a.tar.md", reports(second) / "link.pdf");

  const auto all = list();
  EXPECT_EQ(keys_of(all), (std::vector<std::string>{"success", "count", "reports"}));
  EXPECT_EQ(all.at("success"), true);
  EXPECT_EQ(all.at("count"), 5);
  EXPECT_EQ(names_of(all), (std::vector<std::string>{"bow-technical-report-5e6f7a8b.docx",
                                                     "elbow-executive-summary-0badcafe.pptx",
                                                     "bow-technical-report-1a2b3c4d.pdf", "a.tar.md", ".x.md"}));
  const auto& reports_list = all.at("reports").as_array();
  const auto& pdf = reports_list[2].as_object();
  EXPECT_EQ(keys_of(pdf), (std::vector<std::string>{"filename", "size", "created", "modified", "format"}));
  // The text written was "%PDF-1.7 a": eight characters, a space and one more make 10 bytes.
  EXPECT_EQ(pdf.at("size"), 10);
  EXPECT_EQ(pdf.at("modified"), "2025-03-01T09:15:02.123456789+00:00");
  EXPECT_EQ(pdf.at("format"), "PDF");
  EXPECT_EQ(reports_list[0].at("modified"), "2025-03-03T10:00:00+00:00");
  EXPECT_EQ(reports_list[0].at("format"), "DOCX");
  // Fractions are written in groups of three digits: .5 comes back as .500, .000001 keeps six
  // digits, .123456789 keeps nine, and a whole second has no fraction at all.
  EXPECT_EQ(reports_list[1].at("modified"), "2025-03-02T12:30:00.500+00:00");
  EXPECT_EQ(reports_list[1].at("format"), "PPTX");
  EXPECT_EQ(reports_list[3].at("modified"), "2025-02-01T00:00:00.000001+00:00");
  EXPECT_EQ(reports_list[3].at("format"), "MD");
  for (const auto& e : reports_list) {
    // The creation time is the file system's own (or the modification time without one).
    const std::string created(e.at("created").as_string());
    // The test cannot set a creation time, so it checks only that the value parses and is given in
    // UTC.
    EXPECT_TRUE(timefmt::parse(created)) << created;
    EXPECT_TRUE(created.ends_with("+00:00")) << created;
  }

  EXPECT_EQ(names_of(list("?project_id=" + second)),
            (std::vector<std::string>{"elbow-executive-summary-0badcafe.pptx", "a.tar.md", ".x.md"}));
  // A project without a reports folder has none; an empty or unknown id names no project.
  const std::string third = new_project("Ghost");
  EXPECT_EQ(json::write_compact(list("?project_id=" + third)), R"({"success":true,"count":0,"reports":[]})");
  // An empty project_id is not the same as none: without the parameter the list covers every
  // project, while an empty value is looked up and not found.
  for (const std::string query : {"?project_id=", "?project_id=nope"}) {
    auto r = server_.get("/api/reporting/list" + query);
    EXPECT_EQ(r.status, 404) << query;
    EXPECT_EQ(r.body, R"({"detail":"Project not found"})") << query;
  }
  EXPECT_EQ(server_.get("/api/reporting/list?project_id=a&project_id=b").status, 400);
}

TEST_F(ReportRoutes, ReportsWithTheSameModificationTimeKeepTheFolderOrder) {
  const std::string a = new_project("A");
  const std::string b = new_project("B");
  // Neither call gives a time, so both files carry the default one and the sort has nothing to
  // tell them apart by. B was created last, so its project comes first.
  report(a, "a.pdf", "1");
  report(b, "b.pdf", "2");
  // Projects in the store's order, most recently updated first.
  EXPECT_EQ(names_of(list()), (std::vector<std::string>{"b.pdf", "a.pdf"}));
}

TEST_F(ReportRoutes, DownloadGivesTheBytesWithTheirTypeAndName) {
  const std::string id = new_project("Basin");
  struct Case {
    std::string name;
    std::string type;
  };
  const Case cases[] = {
      {"basin-technical-report-1a2b3c4d.pdf", "application/pdf"},
      {"basin-technical-report-1a2b3c4d.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"basin-technical-report-1a2b3c4d.pptx",
       "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"basin-technical-report-1a2b3c4d.md", "text/markdown; charset=utf-8"},
      {"Basin (2025) \u00e9t\u00e9; v2.md", "text/markdown; charset=utf-8"},
  };
  // The payload holds all 256 byte values, NUL and line ends among them, so a download that
  // treated it as text would change it. With the 300,000 letters it comes to 300,260 bytes, which
  // also tries an answer of some size.
  std::string bytes = "PK\x03\x04";
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  bytes += std::string(300000, 'x');
  for (const auto& c : cases) {
    // Each file ends in its own name, so the body shows whether the right file was served.
    report(id, c.name, bytes + c.name);
    std::string target = "/api/reporting/download/";
    // The loop takes unsigned bytes because isalnum is undefined for negative values and %02X
    // would print one with its sign extended. A space becomes %20 and é, two bytes in UTF-8,
    // becomes %C3%A9. The buffer just fits the percent sign, two digits and the closing NUL.
    for (unsigned char ch : c.name) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", ch);
      target += std::isalnum(ch) || ch == '-' || ch == '.' ? std::string(1, static_cast<char>(ch)) : std::string(buf);
    }
    auto r = server_.get(target);
    ASSERT_EQ(r.status, 200) << c.name << " " << r.body.substr(0, 200);
    EXPECT_EQ(r.body, bytes + c.name);
    EXPECT_EQ(r.header("Content-Type"), c.type);
    // The name returns decoded, with its spaces, its semicolon and the UTF-8 bytes of é inside the
    // quotes.
    EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=\"" + c.name + "\"");
    std::size_t type_at = 0, disposition_at = 0;
    for (std::size_t k = 0; k < r.headers.size(); ++k) {
      if (::strcasecmp(r.headers[k].first.c_str(), "Content-Type") == 0) type_at = k;
      if (::strcasecmp(r.headers[k].first.c_str(), "Content-Disposition") == 0) disposition_at = k;
    }
    // The comparison is strict, so it also fails if both positions were left at 0.
    EXPECT_LT(type_at, disposition_at);
  }
}

// Names that could leave the folder, name a hidden file or break the download's header
// are refused before any file is looked at; so are names without a report extension.
TEST_F(ReportRoutes, DownloadAndDeleteRefuseNamesAndFindTheExactOne) {
  const std::string id = new_project("Basin");
  // These files exist so that a refusal cannot be mistaken for a missing file: report.txt and
  // .hidden.pdf are on disk and still get a 400. zz.PDF is there to show that asking for zz.pdf
  // does not find it.
  report(id, "x.pdf", "x");
  report(id, "report.txt", "t");
  report(id, ".hidden.pdf", "h");
  report(id, ".x.md", "m");
  report(id, "zz.PDF", "upper");
  struct Case {
    std::string path;
    int status;
    std::string detail;
  };
  // Names are judged after percent-decoding: %2E%2E is "..", %2F a slash, %5C a backslash and %22
  // a quote. In "x.pdf%20" the decoded space belongs to the extension, so the format is what is
  // refused. A 404 is left for names that are well formed but match no file exactly, letter case
  // included.
  const Case cases[] = {
      {"%2E%2E", 400, "Invalid report filename."},
      {"%2E%2E%2Fx.pdf", 400, "Invalid report filename."},
      {"reports%2Fx.pdf", 400, "Invalid report filename."},
      {"a:b.pdf", 400, "Invalid report filename."},
      {"a%5Cb.pdf", 400, "Invalid report filename."},
      {".hidden.pdf", 400, "Invalid report filename."},
      {".x.md", 400, "Invalid report filename."},
      {"a%22b.pdf", 400, "Invalid report filename."},
      {"a%0D%0AX-Injected:%201.pdf", 400, "Invalid report filename."},
      {"a%0Ab.pdf", 400, "Invalid report filename."},
      {"a%00.pdf", 400, "Paths and file names cannot contain a NUL character (%00). Remove it and try again."},
      {"a%09b.pdf", 400, "Invalid report filename."},
      {"report.txt", 400, "Invalid report format."},
      {"x", 400, "Invalid report format."},
      {"x.markdown", 400, "Invalid report format."},
      {"zz.pdf", 404, "Report zz.pdf not found."},
      {"X.pdf", 404, "Report X.pdf not found."},
      {"x.pdf%20", 400, "Invalid report format."},
  };
  for (const auto& c : cases) {
    // Both methods must answer alike, so a name that cannot be downloaded cannot be deleted
    // either.
    for (const std::string method : {"GET", "DELETE"}) {
      const std::string route = method == "GET" ? "/api/reporting/download/" : "/api/reporting/delete/";
      auto r = server_.request(method, route + c.path);
      EXPECT_EQ(r.status, c.status) << method << " " << c.path << " " << r.body;
      EXPECT_EQ(r.body, json::write_compact(json::object{{"detail", c.detail}})) << method << " " << c.path;
      EXPECT_FALSE(r.header("Content-Disposition")) << c.path;
    }
  }
  // By now DELETE has been sent for every case, so this shows that no refused or unmatched name
  // removed a file.
  for (const char* name : {"x.pdf", "report.txt", ".hidden.pdf", ".x.md", "zz.PDF"})
    EXPECT_TRUE(fs::is_regular_file(reports(id) / name)) << name;
}

TEST_F(ReportRoutes, DeleteRemovesThatFileOnly) {
  const std::string id = new_project("Basin");
  const std::string other = new_project("Other");
  report(id, "basin-technical-report-1a2b3c4d.pdf", "a");
  // This differs from the PDF only in its extension, so a delete that matched on the stem would
  // take it too.
  report(id, "basin-technical-report-1a2b3c4d.md", "b");
  report(other, "other-technical-report-00000000.pdf", "c");
  auto r = server_.del("/api/reporting/delete/basin-technical-report-1a2b3c4d.pdf");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"success":true,"message":"Deleted basin-technical-report-1a2b3c4d.pdf."})");
  EXPECT_FALSE(fs::exists(reports(id) / "basin-technical-report-1a2b3c4d.pdf"));
  EXPECT_TRUE(fs::exists(reports(id) / "basin-technical-report-1a2b3c4d.md"));
  // Both remaining reports have the default time, so the project created later comes first.
  EXPECT_EQ(names_of(list()), (std::vector<std::string>{"other-technical-report-00000000.pdf",
                                                        "basin-technical-report-1a2b3c4d.md"}));
  // A second delete is a 404, not a quiet success.
  auto again = server_.del("/api/reporting/delete/basin-technical-report-1a2b3c4d.pdf");
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body, R"({"detail":"Report basin-technical-report-1a2b3c4d.pdf not found."})");
  // A report of another project is found by its name alone.
  EXPECT_EQ(server_.del("/api/reporting/delete/other-technical-report-00000000.pdf").status, 200);
  // Of the three reports two are deleted, and Basin's Markdown file is the one left.
  EXPECT_EQ(list().at("count"), 1);
}

// ---- quick summaries ------------------------------------------------------------------

class QuickSummaries : public ReportRoutes {
 protected:
  // This initializer already calls the server, which works because the base class, with its
  // server_, is built before the members of this class.
  std::string id_ = new_project("P", "hbv");
  // The path is asked of the server on each call and the folder is not created, so it can still be
  // used after a test has removed the folder.
  fs::path output() const {
    return fs::path(std::string(server_.get("/api/projects/" + id_).json().at("workspace_path").as_string())) / "output";
  }
  // Eight days whose scores are exact in binary: NSE 0.5, RMSE 1.25.
  void write_run() const {
    std::string csv = "date,Sub1 (observed),Sub1\n";
    const double observed[] = {7.5, 2.5, 7.5, 2.5, 5, 5, 5, 5};
    for (int d = 0; d < 8; ++d) {
      // The error is +1.25 on even d and -1.25 on odd d, so RMSE is the root of 1.5625, which is
      // 1.25. The observed mean is 5 and the squared deviations sum to 4 × 6.25 = 25. The squared
      // errors sum to 8 × 1.5625 = 12.5, so NSE is 1 - 12.5/25 = 0.5.
      const double simulated = observed[d] + (d % 2 ? -1.25 : 1.25);
      // The day is one digit after a fixed 0, so the dates are right for at most nine rows.
      csv += "2000-01-0" + std::to_string(d + 1) + "," + json::format_double(observed[d]) + "," +
             json::format_double(simulated) + "\n";
    }
    write_text(output() / "Hydrographs.csv", csv);
  }
  std::vector<std::string> output_names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(output())) out.push_back(e.path().filename().string());
    // A directory iterator gives names in no set order, so they are sorted before tests compare
    // them with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The value of the metric of that name in a metrics answer's "metrics".
double metric_of(const json::value& metrics, std::string_view name) {
  for (const auto& m : metrics.at("metrics").as_array())
    if (m.at("name").as_string() == name) return m.at("value").to_number<double>();
  // The test is marked as failed here, and the 0 returned only lets it run on to its other checks.
  ADD_FAILURE() << "no metric " << name;
  return 0;
}

// The lines of a summary after its title, without their Markdown marks.
std::vector<std::string> summary_lines(const std::string& content) {
  std::vector<std::string> out;
  std::istringstream in(content);
  for (std::string line; std::getline(in, line);) {
    // For "- **NSE:** 0.5" this leaves "NSE:** 0.5", and erasing the two stars after the colon
    // leaves "NSE: 0.5". A line of the text summary passes unchanged, so both formats can be
    // compared as the same list.
    if (line.starts_with("- **")) line = line.substr(4);
    if (const auto close = line.find(":**"); close != std::string::npos) line.erase(close + 1, 2);
    // The title, its underline and blank lines have no colon followed by a space, and are dropped
    // here.
    if (line.find(": ") != std::string::npos) out.push_back(line);
  }
  return out;
}

TEST_F(QuickSummaries, TextSummaryOfARun) {
  write_run();
  auto metrics = server_.get("/api/results/" + id_ + "/metrics").json();
  // Exact equality is sound because these scores have exact binary values. The test stops here if
  // they are off, since the summary's lines would then be compared with the wrong numbers.
  ASSERT_EQ(metrics.at("nash_sutcliffe"), 0.5) << json::write_compact(metrics);
  ASSERT_EQ(metrics.at("rmse"), 1.25);
  auto r = server_.post_json("/api/reporting/" + id_ + "/text", "");
  ASSERT_EQ(r.status, 200) << r.body;
  const auto answer = r.json().as_object();
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"format", "path", "content", "formats_available"}));
  const std::string content = text_of(answer.at("content"));
  EXPECT_TRUE(content.starts_with("Tolvane Report\n===================\nProject: P\n")) << content;
  const auto lines = summary_lines(content);
  // This must stop the test on a mismatch, because the checks below index up to lines[8].
  ASSERT_EQ(lines.size(), 9u) << content;
  EXPECT_EQ(lines[0], "Project: P");
  EXPECT_EQ(lines[1], "Model type: hbv");
  // Only the start is compared, as the time that follows differs from run to run.
  EXPECT_TRUE(lines[2].starts_with("Run: Results are of the last run, at ")) << lines[2];
  EXPECT_EQ(lines[3], "Gauge: Sub1 (subbasin 1)");
  EXPECT_EQ(lines[4], "Series: 2");
  // Rounded for reading, with their units.
  EXPECT_EQ(lines[6], "KGE: " + reporting::wording::number(metric_of(metrics, "KGE")));
  EXPECT_EQ(lines[5], "NSE: 0.5");
  // KGE and PBIAS are taken from the metrics route and put through the same number wording, so
  // what is held fixed is that the two routes agree. NSE and RMSE are held to literal digits.
  EXPECT_EQ(lines[7], "PBIAS: " + reporting::wording::number(metric_of(metrics, "PBIAS")) + " %");
  EXPECT_EQ(lines[8], "RMSE: 1.25 m\u00b3/s");
  EXPECT_EQ(content.find("null"), std::string::npos);
  EXPECT_EQ(answer.at("format"), "text");
  EXPECT_EQ(text_of(answer.at("path")), (output() / "tolvane_report.txt").string());
  EXPECT_EQ(json::write_compact(answer.at("formats_available")), R"(["text","markdown","pdf","docx","pptx"])");
  EXPECT_EQ(files::read_file(output() / "tolvane_report.txt"), content);

  // Written again in place of the first, and nothing else is left in the folder.
  write_text(output() / "tolvane_report.txt", "an older summary");
  EXPECT_EQ(server_.post_json("/api/reporting/" + id_ + "/text", "").status, 200);
  // The text can be equal to the first one because the time in it is that of the run, not that of
  // the request.
  EXPECT_EQ(files::read_file(output() / "tolvane_report.txt"), content);
  EXPECT_EQ(output_names(), (std::vector<std::string>{"Hydrographs.csv", "tolvane_report.txt"}));
}

TEST_F(QuickSummaries, MarkdownSummaryOfARun) {
  write_run();
  auto r = server_.post_json("/api/reporting/" + id_ + "/markdown", "");
  ASSERT_EQ(r.status, 200) << r.body;
  const auto answer = r.json().as_object();
  // Unlike the text answer, this one has no formats_available.
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"format", "path", "content"}));
  const std::string content = text_of(answer.at("content"));
  EXPECT_TRUE(content.starts_with("# Tolvane Report\n\n- **Project:** P\n- **Model type:** hbv\n")) << content;
  // The line breaks on both sides make this match a whole line, so extra text before or after the
  // value would fail it.
  EXPECT_NE(content.find("\n- **Gauge:** Sub1 (subbasin 1)\n"), std::string::npos) << content;
  EXPECT_NE(content.find("\n- **NSE:** 0.5\n"), std::string::npos) << content;
  EXPECT_NE(content.find("\n- **RMSE:** 1.25 m\u00b3/s\n"), std::string::npos) << content;
  EXPECT_EQ(answer.at("format"), "markdown");
  EXPECT_EQ(text_of(answer.at("path")), (output() / "tolvane_report.md").string());
  EXPECT_EQ(files::read_file(output() / "tolvane_report.md"), content);
  EXPECT_EQ(output_names(), (std::vector<std::string>{"Hydrographs.csv", "tolvane_report.md"}));
}

// A project name is the user's text: the Markdown summary writes it so that a viewer shows
// it as written and runs nothing of it.
TEST_F(ReportRoutes, MarkdownSummaryWritesNamesAsText) {
  // The name holds no double quote or backslash, as new_project needs.
  const std::string id = new_project("<script>alert(1)</script> <img src=x onerror=alert(2)> *Bow* | River", "hbv");
  auto r = server_.post_json("/api/reporting/" + id + "/markdown", "");
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string content = text_of(r.json().at("content"));
  EXPECT_NE(content.find("\n- **Project:** &lt;script&gt;alert(1)&lt;/script&gt; &lt;img src=x onerror=alert(2)&gt; "
                         "\\*Bow\\* \\| River\n"),
            std::string::npos)
      << content;
  // This covers the whole summary, so the name may not appear unescaped on some other line either.
  EXPECT_EQ(content.find('<'), std::string::npos) << content;
}

// Without a run: every score is "not available" with its reason, and without an output
// folder the summaries go to the project's reports folder, never beside the model's files.
TEST_F(QuickSummaries, SummariesWithoutARun) {
  fs::remove_all(output());
  const fs::path workspace = output().parent_path();
  const fs::path reports = server_.store() / "registry" / id_ / "reports";
  auto text = server_.post_json("/api/reporting/" + id_ + "/text", "");
  ASSERT_EQ(text.status, 200) << text.body;
  const auto lines = summary_lines(text_of(text.json().at("content")));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Project: P", "Model type: hbv", "Run: This model has not been run.",
                       "Gauge: not available (the model has not been run)", "Series: 0",
                       "NSE: not available (the model has not been run)",
                       "KGE: not available (the model has not been run)",
                       "PBIAS: not available (the model has not been run)",
                       "RMSE: not available (the model has not been run)"}));
  EXPECT_EQ(text_of(text.json().at("path")), (reports / "tolvane_report.txt").string());
  EXPECT_TRUE(fs::is_regular_file(reports / "tolvane_report.txt"));
  auto md = server_.post_json("/api/reporting/" + id_ + "/markdown", "");
  ASSERT_EQ(md.status, 200) << md.body;
  // With the marks taken off, the Markdown summary must say the same as the text one, line for
  // line.
  EXPECT_EQ(summary_lines(text_of(md.json().at("content"))), lines);
  EXPECT_EQ(text_of(md.json().at("path")), (reports / "tolvane_report.md").string());
  EXPECT_EQ(files::read_file(text_of(md.json().at("path"))), text_of(md.json().at("content")));
  // The walk goes into subfolders, so it would also find a summary in an output folder made anew.
  for (const auto& e : fs::recursive_directory_iterator(workspace))
    EXPECT_FALSE(e.path().filename().string().starts_with("tolvane_report")) << e.path();
}

TEST_F(QuickSummaries, UnknownProjectWritesNothing) {
  for (const char* kind : {"text", "markdown"}) {
    auto r = server_.post_json("/api/reporting/no-such-project/" + std::string(kind), "");
    EXPECT_EQ(r.status, 404) << kind;
    EXPECT_EQ(r.body, R"({"detail":"Project not found"})");
  }
  // The fixture's project is the only one here, so a summary that fell back to some existing
  // project would turn up in this folder.
  EXPECT_FALSE(fs::exists(output() / "tolvane_report.txt"));
  EXPECT_FALSE(fs::exists(output() / "tolvane_report.md"));
}

}  // namespace
}  // namespace tolvane::testing
