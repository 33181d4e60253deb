// What a user's names and settings do to a generated report, on the real server over the
// Salmon fixture and its Raven output, read back as a reader sees the pages: the PDF by
// pdftotext, the Word and PowerPoint files through LibreOffice's PDF export. A name holding
// direction marks (an unclosed right-to-left override, a left-to-right override, a
// right-to-left embedding) reorders none of the report's own words, and a name of 500 or
// 10,000 characters neither pushes a slide's box off the slide nor adds pages. The days of
// every document are written in the date format the settings hold. Skips without the
// fixtures or without the tools (poppler-utils, LibreOffice).
#include "run_support.hpp"
#include "support/office_reading.hpp"
#include "support/paths.hpp"
#include "support/real_engines.hpp"
#include "support/test_server.hpp"

#include "core/atomic_write.hpp"
#include "services/execution/execution_hub.hpp"
#include "services/scenarios/scenario_hub.hpp"
#include "core/json.hpp"
#include "services/report_documents/user_text.hpp"
#include "core/time.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <regex>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

std::string shell_output(const std::string& command) { return real_engines_detail::run_shell(command).first; }
bool has_tool(const std::string& name) { return real_engines_detail::run_shell("command -v " + name).second; }
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The text pdftotext reads off the pages in the order they are drawn, each run of blanks and
// line ends one space (a title wraps where its box ends); one form feed a page.
std::string pdf_text(const fs::path& pdf) {
  static const std::regex blanks("[ \t\n\r]+");
  return std::regex_replace(shell_output("pdftotext -raw -enc UTF-8 " + quoted(pdf) + " -"), blanks, " ");
}

std::size_t pages_of(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += c == '\f';
  return n;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The texts of an office part's runs (w:t, a:t), in document order, one space between.
std::string xml_text(const office::Package& package, const std::string& part) {
  std::string out;
  auto doc = package.xml(part);
  for (auto node : doc->select_nodes("//*[local-name()='t']")) out += std::string(node.node().text().get()) + " ";
  return out;
}

// Every shape of every slide (its a:off and a:ext) within the slide's size.
void expect_shapes_on_their_slides(const office::Package& pptx) {
  auto presentation = pptx.xml("ppt/presentation.xml");
  const auto size = presentation->select_node("//*[local-name()='sldSz']").node();
  const long long width = size.attribute("cx").as_llong(), height = size.attribute("cy").as_llong();
  ASSERT_GT(height, 0);
  for (const auto& entry : pptx.entries()) {
    if (!entry.name.starts_with("ppt/slides/slide")) continue;
    auto slide = pptx.xml(entry.name);
    for (auto xfrm : slide->select_nodes("//*[local-name()='xfrm']")) {
      const auto off = xfrm.node().child("a:off"), ext = xfrm.node().child("a:ext");
      const long long x = off.attribute("x").as_llong(), y = off.attribute("y").as_llong();
      EXPECT_LE(x + ext.attribute("cx").as_llong(), width) << entry.name;
      EXPECT_LE(y + ext.attribute("cy").as_llong(), height) << entry.name << " at y " << y;
    }
  }
}

// Whether every line of a Markdown file closes each direction run it opens before it ends.
bool runs_closed_on_every_line(const std::string& markdown) {
  std::vector<std::string> open;
  std::size_t at = 0;
  for (std::string_view rest = markdown; at <= rest.size(); ++at) {
    if (at == rest.size() || rest[at] == '\n') {
      if (!open.empty()) return false;
      continue;
    }
    for (const char* mark : {"\u202A", "\u202B", "\u202D", "\u202E"})
      if (rest.substr(at).starts_with(mark)) open.emplace_back("embedding");
    for (const char* mark : {"\u2066", "\u2067", "\u2068"})
      if (rest.substr(at).starts_with(mark)) open.emplace_back("isolate");
    if (rest.substr(at).starts_with("\u202C") && !open.empty() && open.back() == "embedding") open.pop_back();
    if (rest.substr(at).starts_with("\u2069"))
      while (!open.empty()) {
        const bool isolate = open.back() == "isolate";
        open.pop_back();
        if (isolate) break;
      }
  }
  return true;
}

std::string repeated(std::string_view word, std::size_t characters) {
  std::string out;
  while (out.size() < characters) out += word;
  return out.substr(0, characters);
}

class ReportNames : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLVANE_REQUIRE_FIXTURES();
    for (const char* tool : {"pdftotext", "soffice"})
      // scripts/install-deps.sh installs both: without them the check cannot be made.
      ASSERT_TRUE(has_tool(tool)) << tool << " is not installed (apt-get install poppler-utils libreoffice)";
  }

  std::string project(const std::string& name) const {
    const auto created = server_.post_json("/api/projects", boost::json::serialize(json::object{{"name", name}, {"model_type", "HBV"}}));
    EXPECT_EQ(created.status, 201) << created.body;
    if (created.status != 201) return {};
    const std::string id(created.json().at("id").as_string());
    const fs::path workspace = std::string(server_.get("/api/projects/" + id).json().at("workspace_path").as_string());
    const auto options = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
    fs::copy(*fixtures_dir() / "raven-models/Salmon_HBV", workspace / "input", options);
    fs::copy(*fixtures_dir() / "raven-output/Salmon_HBV", workspace / "output", options);
    for (const auto& e : fs::recursive_directory_iterator(workspace))
      fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
    const auto r = server_.put_json("/api/projects/" + id + "/primary-rvi", R"({"primary_rvi":"raven-hbv-salmon.rvi"})");
    EXPECT_EQ(r.status, 200) << r.body;
    return id;
  }

  fs::path generate(const std::string& id, const std::string& format, const std::string& type) const {
    const auto r = server_.post_json("/api/reporting/generate", R"({"project_id":")" + id + R"(","format":")" + format +
                                                                   R"(","report_type":")" + type + "\"}");
    EXPECT_EQ(r.status, 200) << r.body;
    if (r.status != 200) return {};
    return server_.store() / "registry" / id / "reports" / std::string(r.json().at("filename").as_string());
  }

  // The PDFs LibreOffice makes of Word and PowerPoint files, by the files' stems.
  void convert(const std::vector<fs::path>& files) const {
    std::string list;
    for (const auto& f : files) list += " " + quoted(f);
    const auto output = shell_output("soffice --headless --norestore --nolockcheck -env:UserInstallation=file://" +
                                     (tmp_.path() / "office-profile").string() + " --convert-to pdf --outdir " +
                                     quoted(tmp_.path()) + list);
    for (const auto& f : files) EXPECT_TRUE(fs::is_regular_file(converted(f))) << output;
  }
  fs::path converted(const fs::path& file) const { return tmp_.path() / (file.stem().string() + ".pdf"); }

  TestServer server_;
  TempDir tmp_;

  // A name in the model's gauge, in two scenarios and in a batch: the subbasin renamed in the
  // copied model and in its Raven output, the scenarios and the batch made and run by the
  // stand-in Raven. Answers the project id.
  std::string named(const std::string& gauge, const std::string& scenario, const std::string& batch) const {
    const std::string id = project("Salmon");
    if (id.empty()) return {};
    const fs::path workspace = std::string(server_.get("/api/projects/" + id).json().at("workspace_path").as_string());
    const auto rename = [&](const fs::path& file) {
      const std::string text = files::read_file(file);
      files::atomic_write(file, std::regex_replace(text, std::regex(R"(\bhbv\b)"), gauge));
    };
    rename(workspace / "input" / "raven-hbv-salmon.rvh");
    rename(workspace / "output" / "Hydrographs.csv");
    use_raven_executable(server_, TOLVANE_STAND_IN_RAVEN);
    boost::json::array ids;
    for (const char* second : {"", " 2"}) {
      const boost::json::object body{{"name", scenario + second},
                                     {"scenario_type", "climate_change"},
                                     {"parameters", boost::json::object{{"temperature_delta", 2}}},
                                     {"base_project_id", id}};
      const auto created = server_.post_json("/api/scenarios/create", boost::json::serialize(body));
      EXPECT_EQ(created.status, 200) << created.body;
      if (created.status != 200) return {};
      ids.emplace_back(created.json().at("id").as_string());
    }
    const auto made = server_.post_json("/api/scenarios/batch/create",
                                        boost::json::serialize(boost::json::object{{"name", batch}, {"scenario_ids", ids}}));
    EXPECT_EQ(made.status, 200) << made.body;
    if (made.status != 200) return {};
    const std::string batch_id(made.json().at("batch_id").as_string());
    EXPECT_TRUE(eventually([&] { return !server_.state().scenarios->is_live(batch_id); }, std::chrono::minutes(3)));
    EXPECT_TRUE(eventually([&] { return !server_.state().execution->busy_with(id); }, std::chrono::minutes(3)));
    return id;
  }
};

// For every name: the footer's day on every page and the subtitle's "generated" day read in
// order, the title's own words stand, every PowerPoint box is on its slide, the Word file has
// the pages it has with a short name, and the Markdown closes every run a name opens.
TEST_F(ReportNames, NoNameReordersTheReportsOwnTextOrAddsPages) {
  struct Case {
    const char* what;
    std::string name;
  };
  const std::vector<Case> cases{
      {"short", "Salmon"},
      {"unclosed right-to-left override", "Projet \u202E\u2026"},
      {"left-to-right override", "\u202DSalmon \u05D0\u05D1\u05D2"},
      {"right-to-left embedding", "\u202B\u05E0\u05D4\u05E8 Salmon"},
      {"500 characters", repeated("Salmon River ", 500)},
      {"10,000 characters", repeated("Salmon River near Prince George ", 10000)},
  };
  const std::string today = timefmt::date_utc(timefmt::now());
  std::optional<std::size_t> word_pages, pdf_pages;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = project(c.name);
    ASSERT_FALSE(id.empty());
    const fs::path pdf = generate(id, "pdf", "executive"), docx = generate(id, "docx", "executive"),
                   pptx = generate(id, "pptx", "executive"), markdown = generate(id, "markdown", "executive");
    convert({docx, pptx});

    for (const auto& [format, file] : {std::pair{"pdf", pdf}, std::pair{"docx", converted(docx)}, std::pair{"pptx", converted(pptx)}}) {
      SCOPED_TRACE(format);
      const std::string text = pdf_text(file);
      EXPECT_NE(text.find("executive summary"), std::string::npos) << text.substr(0, 1500);
      EXPECT_NE(text.find("generated " + today), std::string::npos) << text.substr(0, 1500);
      if (std::string(format) != "pptx") {  // the footer's day, once on every page
        EXPECT_GE(count_of(text, today), pages_of(text) + 1) << text.substr(0, 1500);
      }
    }
    const std::size_t pages = pages_of(pdf_text(pdf)), word = pages_of(pdf_text(converted(docx)));
    if (!word_pages) word_pages = word, pdf_pages = pages;
    EXPECT_EQ(word, *word_pages);
    EXPECT_EQ(pages, *pdf_pages);
    const office::Package slides(files::read_file(pptx));
    expect_shapes_on_their_slides(slides);
    const office::Package document(files::read_file(docx));
    for (const auto& entry : document.entries()) {
      if (entry.name.starts_with("word/footer")) {
        EXPECT_LT(xml_text(document, entry.name).size(), 200u) << entry.name;
      }
    }
    const std::string md = files::read_file(markdown);
    EXPECT_TRUE(runs_closed_on_every_line(md));
    EXPECT_NE(md.find("executive summary"), std::string::npos);
  }
}

// The slides of a presentation.
std::size_t slides_of(const office::Package& pptx) {
  std::size_t n = 0;
  for (const auto& entry : pptx.entries())
    n += entry.name.starts_with("ppt/slides/slide") && entry.name.ends_with(".xml");
  return n;
}

// What poppler says of a file it reads whole: nothing for a file whose every font is defined.
std::string poppler_errors(const fs::path& pdf) { return shell_output("pdftotext " + quoted(pdf) + " /dev/null"); }

// The report's own words where a user's name stands beside them, as a reader reads them off
// every format, whatever direction marks the names leave open: the unit after the gauge's
// series, the captions, the scenarios' fit note after their joined names, the batch's note;
// no undefined font; every name isolated in the Markdown. A 10,000-character scenario and
// batch name cost no page and no slide more than names of the length a report shows whole,
// and every frame stays on its slide.
TEST_F(ReportNames, NoGaugeScenarioOrBatchNameReordersTheReportsOwnTextOrAddsPages) {
  struct Case {
    const char* what;
    std::string mark;
    std::size_t length = 0;  // the scenario's and batch's names this long, else short
  };
  // The first case's names are as long as a report shows a name whole: the longest cost
  // no more than they do.
  const std::vector<Case> cases{{"64 characters", "", report_documents::kShownNameCharacters},
                                {"unclosed right-to-left override", "\u202E"},
                                {"unclosed right-to-left embedding", "\u202B"},
                                {"unclosed left-to-right override", "\u202D"},
                                {"10,000 characters", "", 10000}};
  const std::vector<std::string> own_words{"[m\u00b3/s]", "Observed flows by gauge", "Scenarios of the model",
                                           "Fit scores are hidden: this scenario changes the climate",
                                           "Scenario flows against the baseline"};
  std::optional<std::size_t> pdf_pages, word_pages, slides;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string scenario = c.length ? repeated("Warmer and wetter ", c.length) : "Warm" + c.mark + "er";
    const std::string batch = c.length ? repeated("Spring batch ", c.length) : "Batch" + c.mark + "one";
    const std::string id = named("Sub" + c.mark + "36gauge", scenario, batch);
    ASSERT_FALSE(id.empty());
    const fs::path pdf = generate(id, "pdf", "technical"), docx = generate(id, "docx", "technical"),
                   pptx = generate(id, "pptx", "technical"), markdown = generate(id, "markdown", "technical");
    convert({docx, pptx});
    EXPECT_EQ(poppler_errors(pdf), "");
    for (const auto& [format, file] : {std::pair{"pdf", pdf}, std::pair{"docx", converted(docx)}, std::pair{"pptx", converted(pptx)}}) {
      SCOPED_TRACE(format);
      const std::string text = pdf_text(file);
      for (const auto& words : own_words) EXPECT_NE(text.find(words), std::string::npos) << words << " in " << text;
      EXPECT_EQ(text.find("s/\u00b3m"), std::string::npos) << text;
    }
    const office::Package deck(files::read_file(pptx));
    expect_shapes_on_their_slides(deck);
    const std::size_t pages = pages_of(pdf_text(pdf)), word = pages_of(pdf_text(converted(docx)));
    if (!pdf_pages) pdf_pages = pages, word_pages = word, slides = slides_of(deck);
    if (c.length) {
      EXPECT_EQ(pages, *pdf_pages);
      EXPECT_EQ(word, *word_pages);
      EXPECT_EQ(slides_of(deck), *slides);
    }
    const std::string md = files::read_file(markdown);
    EXPECT_TRUE(runs_closed_on_every_line(md));
    if (!c.mark.empty()) {
      // Every name the Markdown prints stands in an isolate of its own.
      for (const auto& name : {"Sub" + c.mark + "36gauge", scenario, batch}) {
        std::size_t seen = 0;
        for (auto at = md.find(name); at != std::string::npos; at = md.find(name, at + 1), ++seen)
          EXPECT_TRUE(at >= 3 && md.compare(at - 3, 3, "\u2068") == 0) << name << " at " << at << ": " << md.substr(at > 80 ? at - 80 : 0, 200);
        EXPECT_GT(seen, 0u) << name;
      }
    }
  }
}

// The days of every document in the settings' date format, none in another: with
// DD/MM/YYYY no "YYYY-MM-DD" day, with YYYY-MM-DD no "DD/MM/YYYY" one.
TEST_F(ReportNames, EveryDocumentWritesItsDaysInTheSettingsDateFormat) {
  const std::string id = project("Salmon");
  ASSERT_FALSE(id.empty());
  static const std::regex iso(R"((^|[^0-9-])\d{4}-\d{2}-\d{2}($|[^0-9-]))");
  static const std::regex slashed(R"(\d{2}/\d{2}/\d{4})");
  for (const char* format : {"DD/MM/YYYY", "YYYY-MM-DD"}) {
    SCOPED_TRACE(format);
    const auto set = server_.put_json("/api/settings/preferences", std::string(R"({"data_formats":{"date_format":")") + format + "\"}}");
    ASSERT_EQ(set.status, 200) << set.body;
    const bool day_first = std::string(format) == "DD/MM/YYYY";
    const fs::path pdf = generate(id, "pdf", "technical"), docx = generate(id, "docx", "technical"),
                   pptx = generate(id, "pptx", "technical");
    std::vector<std::pair<std::string, std::string>> texts{{"pdf", pdf_text(pdf)}};
    const office::Package word(files::read_file(docx)), slides(files::read_file(pptx));
    std::string word_text, slide_text;
    for (const auto& entry : word.entries())
      if (entry.name.starts_with("word/document") || entry.name.starts_with("word/footer") || entry.name.starts_with("word/header"))
        word_text += xml_text(word, entry.name);
    for (const auto& entry : slides.entries())
      if (entry.name.starts_with("ppt/slides/slide")) slide_text += xml_text(slides, entry.name);
    texts.emplace_back("docx", word_text);
    texts.emplace_back("pptx", slide_text);
    for (const auto& [kind, text] : texts) {
      SCOPED_TRACE(kind);
      std::smatch other;
      EXPECT_FALSE(std::regex_search(text, other, day_first ? iso : slashed))
          << other.str() << " in " << text.substr(std::max<std::ptrdiff_t>(0, other.position() - 200), 400);
      EXPECT_TRUE(std::regex_search(text, day_first ? slashed : iso)) << text.substr(0, 1500);
      if (day_first) {
        EXPECT_NE(text.find("01/01/1954"), std::string::npos) << text.substr(0, 3000);
      }
    }
  }
}

}  // namespace
}  // namespace tolvane::testing
