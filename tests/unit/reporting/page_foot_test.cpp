// No PDF page ends with a heading or a subheading: every report kind of each fixture model's
// real Raven output, with the sections pushed down by a lead text of every length, so that
// each heading lands at every height of a page. Read back page by page with pdftotext.
#include "services/report_documents/pdf.hpp"
#include "services/reporting/assembly.hpp"

#include "services/project_store/project_store.hpp"
#include "support/project_fixture.hpp"
#include "support/real_engines.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace tolvane;
using namespace tolvane::reporting;
using report_documents::Block;
using report_documents::Document;
using report_documents::ReportType;
namespace fs = std::filesystem;

namespace {

std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\f");
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(" \t\r\f") - first + 1));
}

// The texts of every heading and subheading.
std::set<std::string> headings_of(const Document& d) {
  std::set<std::string> out;
  for (const auto& s : d.sections) {
    out.insert(s.heading);
    for (const auto& b : s.blocks)
      if (const auto* h = std::get_if<Block::Heading>(&b.content)) out.insert(h->text);
  }
  return out;
}

// The last line of each page's body, over its footer ("… Page n of m").
std::vector<std::string> page_feet(const fs::path& pdf) {
  const auto [text, ok] = tolvane::testing::real_engines_detail::run_shell("pdftotext -layout " +
                                                                  tolvane::testing::real_engines_detail::quoted(pdf) + " -");
  EXPECT_TRUE(ok) << text;
  std::vector<std::string> feet;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\f', start), text.size());
    std::vector<std::string> lines;
    for (std::size_t a = start; a < end;) {
      const std::size_t b = std::min(text.find('\n', a), end);
      if (auto line = trimmed(std::string_view(text).substr(a, b - a)); !line.empty()) lines.push_back(std::move(line));
      a = b + 1;
    }
    if (!lines.empty() && lines.back().find("Page ") != std::string::npos) lines.pop_back();
    if (!lines.empty()) feet.push_back(lines.back());
    start = end + 1;
  }
  return feet;
}

// The lead that pushes the sections down: `lines` lines of text, then `notes` one-line
// notes, whose heights differ from a text line's so that their sums fall between lines.
Document pushed_down(Document d, int lines, int notes) {
  std::string text;
  for (int k = 0; k < lines; ++k) text += (k ? "\n" : "") + std::string("Lead line ") + std::to_string(k + 1);
  auto& blocks = d.sections.front().blocks;
  std::vector<Block> lead;
  if (lines > 0) lead.push_back(Block::text(text));
  for (int k = 0; k < notes; ++k) lead.push_back(Block::note("Lead note " + std::to_string(k + 1)));
  blocks.insert(blocks.begin(), lead.begin(), lead.end());
  return d;
}

class PageFoot : public tolvane::testing::ProjectFixture {};

TEST_F(PageFoot, NoPageOfAnyReportEndsWithAHeading) {
  TOLVANE_REQUIRE_FIXTURES();
  const auto [version, has_pdftotext] = tolvane::testing::real_engines_detail::run_shell("pdftotext -v");
  ASSERT_TRUE(has_pdftotext) << "pdftotext is not installed (scripts/install-deps.sh installs poppler-utils)";
  const SectionInputs inputs{store_};
  for (const char* model : {"Irondequoit", "Nith", "Salmon_GR4J", "Salmon_GR4J_weighted", "Salmon_HBV"}) {
    SCOPED_TRACE(model);
    use_model(model);
    use_run(model);
    store_.set_primary_rvi(id_, *project_store::infer_primary_rvi(this->model()));
    for (const ReportType type : {ReportType::Technical, ReportType::Calibration, ReportType::Executive}) {
      SCOPED_TRACE(type.key());
      const Document document = assemble(inputs, id_, type, std::nullopt, std::nullopt, {}, std::nullopt).document;
      const auto headings = headings_of(document);
      // A text line is 14.5 points and a note's 16.3 with its gap: 0 to 6 notes put the
      // sections at every 2 points between two line counts, and 0 to 57 lines at every
      // line of a page.
      for (int lines = 0; lines < 58; ++lines) {
        const int notes = lines % 7;
        const fs::path file = tmp_.path() / "report.pdf";
        tolvane::testing::write_file(file, report_documents::pdf(pushed_down(document, lines, notes)));
        const auto feet = page_feet(file);
        ASSERT_FALSE(feet.empty());
        for (std::size_t p = 0; p < feet.size(); ++p)
          EXPECT_EQ(headings.count(feet[p]), 0u)
              << "page " << p + 1 << " ends with the heading \"" << feet[p] << "\" under a lead of " << lines
              << " lines and " << notes << " notes";
      }
    }
  }
}

}  // namespace
