// One report of each format, generated through the real server for the Salmon fixture and
// its Raven output, rendered as pages the way a reader sees them: the PDF by pdftoppm, the
// Word and PowerPoint files through LibreOffice's PDF export. Their text (by pdftotext with
// word boxes) must carry the charts' axis titles with their units, and no word may leave its
// page. The first two pages and the first chart page of each are kept under artifacts/.
// Each is laid out as a document: the PDF in embedded fonts with the footer and page number
// on every page, the Word file outlined by its heading styles, numbered tables and figures,
// and every chart slide after its own section's slides. Skips without the fixtures or
// without the tools.
#include "support/paths.hpp"
#include "support/real_engines.hpp"
#include "support/test_server.hpp"

#include "core/atomic_write.hpp"
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <sstream>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

struct Run {
  bool ok = false;
  std::string output;
};

Run shell(const std::string& command) {
  auto [output, ok] = real_engines_detail::run_shell(command);
  return {ok, std::move(output)};
}

bool has_tool(const std::string& name) { return shell("command -v " + name).ok; }

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// One word of pdftotext's -bbox-layout output, with its page's size.
struct Word {
  int page = 0;
  double page_width = 0, page_height = 0;
  double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
  std::string text;
};

std::vector<Word> words_of(const fs::path& pdf) {
  const auto r = shell("pdftotext -bbox-layout " + quoted(pdf) + " -");
  std::vector<Word> out;
  static const std::regex page_re(R"re(<page width="([0-9.]+)" height="([0-9.]+)">)re");
  static const std::regex word_re(
      R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
  int page = 0;
  double width = 0, height = 0;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, page_re)) {
      ++page;
      width = std::stod(m[1]);
      height = std::stod(m[2]);
    } else if (std::regex_search(line, m, word_re)) {
      out.push_back({page, width, height, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
    }
  }
  return out;
}

// The words' texts, one space between them, HTML entities read back.
std::string text_of(const std::vector<Word>& words) {
  std::string out;
  for (const auto& w : words) out += w.text + " ";
  for (const auto& [entity, c] : std::vector<std::pair<std::string, std::string>>{
           {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}}) {
    for (std::size_t at = out.find(entity); at != std::string::npos; at = out.find(entity, at + 1))
      out.replace(at, entity.size(), c);
  }
  return out;
}

class ReportRendering : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLVANE_REQUIRE_FIXTURES();
    for (const char* tool : {"pdftoppm", "pdftotext", "soffice"})
      ASSERT_TRUE(has_tool(tool)) << tool << " is not installed (scripts/install-deps.sh installs it)";
    auto created = server_.post_json("/api/projects", R"({"name":"Salmon","model_type":"HBV"})");
    ASSERT_EQ(created.status, 201) << created.body;
    id_ = std::string(created.json().at("id").as_string());
    const fs::path workspace = std::string(server_.get("/api/projects/" + id_).json().at("workspace_path").as_string());
    const auto options = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
    fs::copy(*fixtures_dir() / "raven-models/Salmon_HBV", workspace / "input", options);
    fs::copy(*fixtures_dir() / "raven-output/Salmon_HBV", workspace / "output", options);
    for (const auto& e : fs::recursive_directory_iterator(workspace))
      fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
    auto r = server_.put_json("/api/projects/" + id_ + "/primary-rvi", R"({"primary_rvi":"raven-hbv-salmon.rvi"})");
    ASSERT_EQ(r.status, 200) << r.body;
  }

  // The document the generated files are made of, as the preview answers it.
  json::value preview() const {
    auto r = server_.post_json("/api/reporting/preview", R"({"project_id":")" + id_ + "\"}");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? r.json().at("document") : json::value();
  }

  // The PDF that LibreOffice makes of a Word or PowerPoint file.
  fs::path converted(const fs::path& file) const {
    const auto run = shell("soffice --headless --norestore --nolockcheck -env:UserInstallation=file://" +
                           (tmp_.path() / "office-profile").string() + " --convert-to pdf --outdir " +
                           quoted(tmp_.path()) + " " + quoted(file));
    const fs::path pdf = tmp_.path() / (file.stem().string() + ".pdf");
    EXPECT_TRUE(fs::is_regular_file(pdf)) << run.output;
    return pdf;
  }

  fs::path generate(const std::string& format) const {
    auto r = server_.post_json("/api/reporting/generate", R"({"project_id":")" + id_ + R"(","format":")" + format + "\"}");
    EXPECT_EQ(r.status, 200) << r.body;
    return server_.store() / "registry" / id_ / "reports" / std::string(r.json().at("filename").as_string());
  }

  TestServer server_;
  TempDir tmp_;
  std::string id_;
};

TEST_F(ReportRendering, EveryFormatShowsItsAxesWithUnitsAndKeepsItsTextOnThePage) {
  const fs::path artifacts = fs::path(TOLVANE_TESTS_DIR).parent_path() / "artifacts";
  fs::create_directories(artifacts);
  const fs::path profile = tmp_.path() / "office-profile";

  // The Markdown file has no page; its tables and notes are text already.
  const std::string markdown = files::read_file(generate("markdown"));
  EXPECT_NE(markdown.find("| Gauge | NSE |"), std::string::npos);

  for (const std::string format : {"pdf", "docx", "pptx"}) {
    SCOPED_TRACE(format);
    const fs::path file = generate(format);
    fs::path pdf = file;
    if (format != "pdf") {
      const auto converted = shell("soffice --headless --norestore --nolockcheck -env:UserInstallation=file://" +
                                   profile.string() + " --convert-to pdf --outdir " + quoted(tmp_.path()) + " " +
                                   quoted(file));
      pdf = tmp_.path() / (file.stem().string() + ".pdf");
      ASSERT_TRUE(fs::is_regular_file(pdf)) << converted.output;
    }
    const auto words = words_of(pdf);
    ASSERT_FALSE(words.empty());
    const std::string text = text_of(words);
    for (const char* title : {"Discharge [m\u00b3/s]", "Date", "Exceedance probability [%]", "Hydrograph at hbv",
                              "monthly means", "Date (monthly means)", "Monthly regime at hbv", "Flow duration at hbv",
                              "Observed", "Simulated"})
      EXPECT_NE(text.find(title), std::string::npos) << title << " not in " << text.substr(0, 3000);
    // No word leaves its page.
    for (const auto& w : words) {
      EXPECT_GE(w.x_min, 0) << w.text << " on page " << w.page;
      EXPECT_LE(w.x_max, w.page_width) << w.text << " on page " << w.page;
      EXPECT_GE(w.y_min, 0) << w.text << " on page " << w.page;
      EXPECT_LE(w.y_max, w.page_height) << w.text << " on page " << w.page;
    }

    // The first two pages and the first page with a chart, as a reader sees them.
    int chart_page = 1;
    for (const auto& w : words)
      if (w.text == "Flow" || w.text == "Hydrograph") {
        chart_page = w.page;
        break;
      }
    for (const int page : {1, 2, chart_page}) {
      const std::string name = "report-render-" + format + "-page" + std::to_string(page);
      const auto drawn = shell("pdftoppm -png -r 60 -f " + std::to_string(page) + " -l " + std::to_string(page) +
                               " -singlefile " + quoted(pdf) + " " + quoted(artifacts / name));
      EXPECT_TRUE(drawn.ok) << drawn.output;
      EXPECT_TRUE(fs::is_regular_file(artifacts / (name + ".png"))) << drawn.output;
    }
  }
}

// The pages' texts, by page number from 1, in reading order: line by line from the top,
// each line from the left, whatever order the file draws its words in.
std::map<int, std::string> page_texts(const std::vector<Word>& words) {
  std::map<int, std::vector<Word>> by_page;
  for (const auto& w : words) by_page[w.page].push_back(w);
  std::map<int, std::string> out;
  for (auto& [page, list] : by_page) {
    std::stable_sort(list.begin(), list.end(), [](const Word& a, const Word& b) {
      const double a_line = std::round(a.y_max), b_line = std::round(b.y_max);
      return a_line != b_line ? a_line < b_line : a.x_min < b.x_min;
    });
    out[page] = text_of(list);
  }
  return out;
}

TEST_F(ReportRendering, EveryFormatIsLaidOutAsADocument) {
  for (const char* tool : {"pdffonts", "qpdf"}) ASSERT_TRUE(has_tool(tool)) << tool << " is not installed";
  const auto document = preview();
  ASSERT_TRUE(document.is_object());
  std::vector<std::string> headings;
  std::size_t charts = 0;
  for (const auto& section : document.at("sections").as_array()) {
    headings.emplace_back(section.at("heading").as_string());
    for (const auto& block : section.at("blocks").as_array()) charts += block.at("type") == "chart";
  }
  ASSERT_GE(headings.size(), 3u);
  ASSERT_GE(charts, 2u);
  const std::string footer(document.at("footer").as_string());
  EXPECT_TRUE(footer.starts_with("Salmon \u00b7 ")) << footer;

  // The PDF: its fonts embedded, the footer and "Page n of m" at the foot of every page.
  const fs::path pdf = generate("pdf");
  const auto fonts = shell("pdffonts " + quoted(pdf));
  EXPECT_NE(fonts.output.find("DejaVuSans"), std::string::npos) << fonts.output;
  EXPECT_EQ(fonts.output.find(" no "), std::string::npos) << fonts.output;
  const auto pages = page_texts(words_of(pdf));
  ASSERT_GE(pages.size(), 2u);
  for (const auto& [page, text] : pages)
    EXPECT_TRUE(text.ends_with(footer + " Page " + std::to_string(page) + " of " + std::to_string(pages.size()) + " "))
        << "page " << page << ": " << text;
  std::string whole;
  for (const auto& [page, text] : pages) whole += text;
  const std::string last_figure = "Figure " + std::to_string(charts) + ". ";
  for (const std::string& caption : std::vector<std::string>{"Table 1. ", "Figure 1. ", last_figure})
    EXPECT_NE(whole.find(caption), std::string::npos) << caption;

  // Word: LibreOffice outlines the file by its heading styles; the footer numbers the pages.
  const fs::path word = converted(generate("docx"));
  const auto outline = shell("qpdf --json --json-key=outlines " + quoted(word));
  std::vector<std::string> titles;
  static const std::regex title_re(R"re("title": "([^"]*)")re");
  for (std::sregex_iterator m(outline.output.begin(), outline.output.end(), title_re), end; m != end; ++m)
    titles.push_back((*m)[1]);
  EXPECT_EQ(titles, headings) << outline.output;
  const std::string word_text = text_of(words_of(word));
  for (const std::string& shown : std::vector<std::string>{"Page 1 of ", footer, "Table 1. ", last_figure})
    EXPECT_NE(word_text.find(shown), std::string::npos) << shown;

  // PowerPoint: each section's chart slides follow its own slides, before the next section's;
  // no row is sent to another document.
  const fs::path slides = converted(generate("pptx"));
  const auto slide_pages = page_texts(words_of(slides));
  std::vector<std::string> order;  // per slide: a section's heading or "chart"
  for (const auto& [page, text] : slide_pages) {
    EXPECT_EQ(text.find("PDF or Word"), std::string::npos) << text;
    if (text.starts_with("Figure ")) order.push_back("chart");
    for (const auto& h : headings)
      if (text.starts_with(h + " ") && !text.starts_with(h + " (continued)")) order.push_back(h);
  }
  std::vector<std::string> expected;
  for (const auto& section : document.at("sections").as_array()) {
    bool text = false;
    for (const auto& block : section.at("blocks").as_array()) text = text || block.at("type") != "chart";
    if (text) expected.emplace_back(section.at("heading").as_string());
    for (const auto& block : section.at("blocks").as_array())
      if (block.at("type") == "chart") expected.push_back("chart");
  }
  EXPECT_EQ(order, expected);

  const fs::path artifacts = fs::path(TOLVANE_TESTS_DIR).parent_path() / "artifacts";
  fs::create_directories(artifacts);
  for (const auto& [file, name] : {std::pair{pdf, "report-layout-pdf"}, std::pair{word, "report-layout-docx"},
                                   std::pair{slides, "report-layout-pptx"}})
    shell("pdftoppm -png -r 60 -f 1 -l 3 " + quoted(file) + " " + quoted(artifacts / name));
}

}  // namespace
}  // namespace tolvane::testing
