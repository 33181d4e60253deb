// One report of each format, generated through the real server for the Salmon fixture and
// its Raven output, rendered as pages the way a reader sees them: the PDF by pdftoppm, the
// Word and PowerPoint files through LibreOffice's PDF export. Their text (by pdftotext with
// word boxes) must carry the charts' axis titles with their units, and no word may leave its
// page. The first two pages and the first chart page of each are kept under artifacts/.
// Skips without the fixtures or without the tools.
#include "support/paths.hpp"
#include "support/real_engines.hpp"
#include "support/test_server.hpp"

#include "core/atomic_write.hpp"
#include "core/json.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tolvane::testing
