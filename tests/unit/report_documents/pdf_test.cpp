// The PDF writer: text measure and encoding, the page layout read back from the content
// streams, the file's object layout, and the file as PDF tools read it.
#include "services/report_documents/pdf.hpp"

#include "core/atomic_write.hpp"
#include "gauge_tables.hpp"
#include "pdf_reading.hpp"
#include "services/report_documents/markdown.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "support/paths.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <regex>
#include <sstream>

using namespace tolvane;
using namespace tolvane::report_documents;
using namespace tolvane::testing::pdf_reading;
namespace fs = std::filesystem;

namespace {

// The content of each page, in page-tree order.
std::vector<Content> pages_of(const std::string& file) {
  const auto objs = objects(file);
  std::vector<Content> out;
  const std::string& tree = objs.at(2);
  const std::regex kid(R"((\d+) 0 R)");
  for (std::sregex_iterator it(tree.begin(), tree.end(), kid), end; it != end; ++it) {
    const std::string& page = objs.at(std::stoi((*it)[1]));
    const std::smatch contents = [&] {
      std::smatch m;
      std::regex_search(page, m, std::regex(R"(/Contents (\d+) 0 R)"));
      return m;
    }();
    out.push_back(read_content(objs.at(std::stoi(contents[1]))));
  }
  return out;
}

const TextDraw* find_text(const Content& c, std::string_view bytes) {
  for (const auto& t : c.texts)
    if (t.bytes == bytes) return &t;
  return nullptr;
}

std::string repeat(std::string_view word, int times) {
  std::string out;
  for (int k = 0; k < times; ++k) out += (k ? " " : "") + std::string(word);
  return out;
}

std::vector<std::size_t> lengths(const std::vector<std::string>& lines) {
  std::vector<std::size_t> out;
  for (const auto& l : lines) out.push_back(l.size());
  return out;
}

struct Run {
  int status = -1;
  std::string output;
};

Run run(const std::string& command) {
  Run r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  r.status = ::pclose(p);
  return r;
}

bool has_tool(const std::string& name) { return run("command -v " + name).status == 0; }

#define REQUIRE_TOOL(name) \
  if (!has_tool(name)) GTEST_SKIP() << name " is not installed (Debian: qpdf, poppler-utils)"

Chart chart_of(Values values, std::string title = "Hydrograph") {
  std::vector<std::string> x;
  for (std::size_t i = 0; i < values.size(); ++i) x.push_back("2024-01-" + std::to_string(10 + i));
  auto c = Chart::create(std::move(title), "Date", "Flow", std::move(x),
                         {{"Observed", values}, {"Simulated", Values(values.size(), 2.0)}});
  EXPECT_TRUE(c);
  return *c;
}

// Three years of a seasonal daily flow with storm peaks, observed with gaps and simulated.
Chart hydrograph() {
  std::vector<std::string> days;
  Values observed, simulated;
  for (int i = 0; i < 1095; ++i) {
    days.push_back("day " + std::to_string(i + 1));
    const double base = 20 + 15 * std::sin(2 * 3.14159265 * (i - 60) / 365.0);
    const double storm = (i % 73 < 6) ? 60.0 * std::exp(-(i % 73)) : 0.0;
    observed.push_back(i % 200 < 12 ? std::nullopt : std::optional<double>(base + storm));
    simulated.push_back(0.92 * base + 0.8 * storm + 1.5);
  }
  auto c = Chart::create("Hydrograph at the outlet", "Date", "Flow (m\u00b3/s)", std::move(days),
                         {{"Observed flow", observed}, {"Simulated flow", simulated}});
  EXPECT_TRUE(c);
  return *c;
}

// A report with every block kind, a table that runs over a page and a chart.
Document full_pdf_document() {
  Document d{"Grand River (draft) \\ v2", "Technical report \u2013 made 2024-05-01", {}};
  d.sections.push_back({"overview", "Overview",
                        {Block::text("The model covers the upper basin.\n\nIt runs daily \u2014 Raven\u2019s HBV-EC."),
                         Block::note("Values in \u03bcm \u2026 and \u6c34 are approximate."),
                         Block::facts({{"Area", "6800 km\u00b2"}, {"Gauge", "\u2014"}})}});
  std::vector<std::vector<std::string>> rows;
  for (int k = 0; k < 70; ++k)
    rows.push_back({"Station " + std::to_string(k), format_number(k * 1.5), repeat("note", k % 9)});
  d.sections.push_back({"data", "Data", {Block::table({"Station", "Mean flow", "Remarks"}, rows)}});
  d.sections.push_back({"performance", "Performance", {Block::chart(hydrograph())}});
  return d;
}

// What a report of a run model holds: a notice under the title, a footer, characters outside
// WinAnsi, tables (one over a page) and charts in several sections.
Document layout_document() {
  Document d{"Nith \u2013 technical report", "Nith \u00b7 hbv \u00b7 generated 2024-05-01", {}};
  d.notice = "Results are out of date: Nith.rvp was changed at 17:35 UTC, after the last run at 17:33 UTC.";
  d.footer = "Nith model \u00b7 2024-05-01";
  d.sections.push_back({"balance", "Water balance",
                        {Block::text("Water stored at end \u22120.736 mm; CO\u2082 at 2 \u00d7 today\u2019s level."),
                         Block::table({"Term", "mm"}, {{"Precipitation", "812.4"}, {"Storage change", "\u22120.736"}},
                                      "Water balance terms"),
                         Block::chart(hydrograph())}});
  std::vector<std::vector<std::string>> rows;
  for (int k = 0; k < 60; ++k) rows.push_back({"Station " + std::to_string(k), format_number(k * 1.5)});
  d.sections.push_back({"data", "Data",
                        {Block::heading("Observed flows"), Block::text("Daily means."),
                         Block::table({"Station", "Mean flow"}, rows), Block::chart(chart_of({1.0, 2.0, 3.0}, "Flat"))}});
  return d;
}

// The text pdftotext reads from one page.
std::string page_text(const fs::path& file, int page) {
  const auto r = run("pdftotext -layout -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" +
                     file.string() + "' -");
  return r.status == 0 ? r.output : "";
}

// Whether some line of the text holds `number` whole: not run on into more digits.
bool whole_on_a_line(const std::string& text, const std::string& number) {
  const auto digit_like = [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == ','; };
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    for (std::size_t at = line.find(number); at != std::string::npos; at = line.find(number, at + 1)) {
      const std::size_t end = at + number.size();
      if ((at == 0 || !digit_like(line[at - 1])) && (end == line.size() || !digit_like(line[end]))) return true;
    }
  return false;
}

// In the standard fonts, whose text the layout tests read back from the content streams as
// literal strings.
std::string standard_pdf(const Document& d) { return pdf(d, nullptr); }

}  // namespace

TEST(PdfText, WrapLimitsAndPieces) {
  const std::string words = repeat("word", 60);  // 299 characters
  struct {
    float size;
    std::size_t limit;
  } limits[] = {{22, 45}, {14, 70}, {10, 99}, {8.5f, 116}, {9, 110}};
  for (const auto& l : limits) {
    const auto m = character_count_measure(l.size);
    const auto lines = wrap(words, 495, m);
    for (const auto& line : lines) EXPECT_LE(line.size(), l.limit) << l.size;
    EXPECT_GT(lines[0].size() + 5, l.limit) << l.size;  // the next word would not fit
    // A word longer than a line is cut into pieces of exactly the limit.
    EXPECT_EQ(lengths(wrap(std::string(2 * l.limit + 3, 'x'), 495, m)),
              (std::vector<std::size_t>{l.limit, l.limit, 3})) << l.size;
  }
  const auto m = character_count_measure(10);
  EXPECT_EQ(wrap("", 495, m), std::vector<std::string>{""});
  EXPECT_EQ(wrap("one\n\ntwo\n", 495, m), (std::vector<std::string>{"one", "", "two", ""}));
  // A no-break space keeps its neighbours on one line, and stays as it is.
  EXPECT_EQ(wrap("a\r\nb \t c\u00a0d", 495, m), (std::vector<std::string>{"a", "b c\u00a0d"}));
  EXPECT_EQ(wrap("0.276 (1,825\u00a0d)", 60, m), (std::vector<std::string>{"0.276", "(1,825\u00a0d)"}));
  // A width too narrow for any character still takes one a line.
  EXPECT_EQ(wrap("abc", -6, m), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(wrap("abcdefghij", 100, character_count_measure(0)), (std::vector<std::string>{"abcdefghij"}));
  // Characters, not bytes, are measured.
  EXPECT_EQ(wrap(repeat("\u00e9t\u00e9", 30), 495, character_count_measure(22))[0], repeat("\u00e9t\u00e9", 11));
  // By the font's own widths, narrow letters fill a line further than wide ones.
  const Measure narrow = [](std::u32string_view s) { return 2.0f * static_cast<float>(s.size()); };
  const Measure wide = [](std::u32string_view s) { return 8.0f * static_cast<float>(s.size()); };
  EXPECT_EQ(wrap(repeat("ii", 20), 40, narrow).size(), 3u);
  EXPECT_EQ(wrap(repeat("mm", 20), 40, wide).size(), 10u);
}

TEST(PdfText, TruncateAtTheWidth) {
  const auto m = character_count_measure(8.5f);  // 4.25 points a character
  EXPECT_EQ(report_documents::truncate(std::string(39, 'a'), 168, m), std::string(39, 'a'));
  EXPECT_EQ(report_documents::truncate(std::string(40, 'a'), 168, m), std::string(38, 'a') + "\u2026");
  EXPECT_EQ(report_documents::truncate(std::string(62, 'b'), 267, m), std::string(62, 'b'));
  EXPECT_EQ(report_documents::truncate(std::string(63, 'b'), 267, m), std::string(61, 'b') + "\u2026");
  EXPECT_EQ(report_documents::truncate("\u00e9\u00e9\u00e9\u00e9\u00e9", 0, m), "\u00e9\u2026");  // at least 1
  EXPECT_EQ(report_documents::truncate(std::string(200, 'c'), 495, m).size(), 115u + 3);
}

TEST(PdfText, WinAnsiBytes) {
  struct {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"a\u2013b\u2014c", "a\x96" "b\x97" "c"},
      {"Raven\u2019s \u2026", "Raven\x92s \x85"},
      {"5 \u03bcm", "5 \xB5m"},
      {"\u00b0C km\u00b2 m\u00b3 \u00b7 \u00e9", "\xB0" "C km\xB2 m\xB3 \xB7 \xE9"},
      {"10 \u20ac", "10 EUR"},
      {"\u6c34\u6587", "??"},
      {"\xff", "?"},
      // What WinAnsi lacks, as the plain text a reader takes for it.
      {"\u22122 \u00b0C", "-2 \xB0" "C"},
      {"1954\u20132011 \u2012 a\u2015b", "1954\x96" "2011 \x96 a\x97" "b"},
      {"10\u2009%, 5\u202f000, 3\u2007m", "10 %, 5\xA0" "000, 3 m"},
      {"\u2264 0.5 \u2265 \u00d7 \u2260 \u2248", "<= 0.5 >= \xD7 != ~"},
      {"m\u00b3/s \u2192 km\u2082 \u2153", "m\xB3/s -> km2 ?"},
      {"\u0141\u00f3d\u017a \u0394KGE \u2018q\u2019", "L\xF3" "dz DKGE \x91q\x92"},
      {"e\u0301t\u00e9\u200b", "et\xE9"},
      // Controls and direction marks draw nothing.
      {"\u0085\u009f\u202e\u2068", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(win_ansi(c.text), c.bytes) << c.text;
}

// Every character outside ASCII that the code of scenarios, results and reports writes into
// a text (an escape such as \u2212 or the character itself in a string literal) prints as
// itself or a plain equivalent in the PDF, never as "?".
TEST(PdfText, EveryCharacterTheReportAndScenarioCodeWritesHasAWinAnsiForm) {
  const fs::path src = fs::path(TOLVANE_TESTS_DIR).parent_path() / "src" / "services";
  const std::regex escape(R"(\\u([0-9a-fA-F]{4})|\\U([0-9a-fA-F]{8}))");
  std::map<char32_t, std::string> found;  // character -> a file that writes it
  for (const char* module : {"scenarios", "model_changes", "reporting",
                             "report_documents", "results", "analyses", "statistics", "calibration", "diagnostics"}) {
    for (const auto& e : fs::recursive_directory_iterator(src / module)) {
      const auto ext = e.path().extension();
      if (ext != ".cpp" && ext != ".hpp") continue;
      const std::string text = files::read_file(e.path());
      for (std::sregex_iterator m(text.begin(), text.end(), escape), end; m != end; ++m) {
        const std::string hex = (*m)[1].matched ? (*m)[1].str() : (*m)[2].str();
        found.emplace(static_cast<char32_t>(std::stoul(hex, nullptr, 16)), e.path().filename().string());
      }
      std::istringstream lines(text);
      for (std::string line; std::getline(lines, line);) {
        const auto quote = line.find('"');
        if (quote == std::string::npos || line.find("//") < quote) continue;
        for (char32_t c : text::decode_utf8(line.substr(quote)))
          if (c >= 0x80) found.emplace(c, e.path().filename().string());
      }
    }
  }
  ASSERT_TRUE(found.contains(U'\u2212'));  // the stress tests' minus sign
  for (const auto& [c, file] : found) {
    if (c == 0xFFFD) continue;  // the replacement character stands for what could not be read
    const std::string written = win_ansi(text::encode_utf8(std::u32string(1, c)));
    EXPECT_NE(written, "?") << "U+" << std::hex << static_cast<std::uint32_t>(c) << " in " << file;
    EXPECT_FALSE(written.empty()) << "U+" << std::hex << static_cast<std::uint32_t>(c) << " in " << file;
  }
  // The stress tests' own names.
  EXPECT_EQ(win_ansi("Stress \u00b7 +2 \u00b0C, \u221210 % precipitation"), "Stress \xB7 +2 \xB0" "C, -10 % precipitation");
}

TEST(PdfLayout, DocumentWithoutSections) {
  const std::string file = standard_pdf(Document{"Basin report", "Made today", {}});
  const auto objs = objects(file);
  EXPECT_EQ(file.substr(0, 9), "%PDF-1.7\n");
  for (int n : {1, 2, 3, 4, 5, 11, 12}) EXPECT_TRUE(objs.count(n)) << n;
  for (int n = 6; n <= 10; ++n) EXPECT_FALSE(objs.count(n)) << n;
  const auto pages = pages_of(file);
  ASSERT_EQ(pages.size(), 1u);
  const auto* title = find_text(pages[0], "Basin report");
  const auto* subtitle = find_text(pages[0], "Made today");
  ASSERT_TRUE(title && subtitle);
  EXPECT_EQ(title->font, "F2");
  EXPECT_EQ(title->size, 22);
  EXPECT_EQ(title->x, 50);
  EXPECT_EQ(title->y, 750.1f);
  EXPECT_EQ(subtitle->font, "F1");
  EXPECT_EQ(subtitle->y, 733.6f);
  EXPECT_EQ(subtitle->gray, 0.4f);
  ASSERT_EQ(pages[0].lines.size(), 2u);  // under the title, over the footer
  EXPECT_EQ(pages[0].lines[1].y0, 38);
  EXPECT_TRUE(find_text(pages[0], "Page 1 of 1"));
  EXPECT_EQ(pages[0].lines[0].y0, 725.6f);
  EXPECT_EQ(pages[0].lines[0].x0, 50);
  EXPECT_EQ(pages[0].lines[0].x1, 545);
  EXPECT_EQ(pages[0].lines[0].stroke, "0.8 G");
  EXPECT_NE(file.find("50 750.1 Td"), std::string::npos);  // operands in their shortest form
}

TEST(PdfLayout, LongTitlesWrapAndEmptySubtitlesKeepTheirLine) {
  const auto page = pages_of(standard_pdf(Document{repeat("Catchment", 8), "", {}}))[0];
  ASSERT_GE(page.texts.size(), 3u);
  EXPECT_EQ(page.texts[0].y, 750.1f);
  EXPECT_NEAR(page.texts[0].y - page.texts[1].y, 31.9f, 1e-4);
  EXPECT_EQ(page.texts[2].bytes, "");
  EXPECT_NEAR(page.texts[1].y - 2 - page.texts[2].y, 14.5f, 1e-4);
}

TEST(PdfLayout, FactsWordsTooWideForTheirColumnGoOnOverTheNextLines) {
  // 4.75 points a character at 9.5 points: 35 fit the label's 168, 56 the value's 267. A
  // file's path is one word: it is read whole, over two lines, never cut with "…".
  Document d{"T", "S", {{"a", "A", {Block::facts({{std::string(35, 'l'), "v"}, {std::string(36, 'l'), std::string(70, 'v')}})}}}};
  const auto page = pages_of(standard_pdf(d))[0];
  const auto* whole = find_text(page, std::string(35, 'l'));
  const auto* value = find_text(page, std::string(56, 'v'));
  const auto* rest = find_text(page, std::string(14, 'v'));
  ASSERT_TRUE(whole && value && rest);
  EXPECT_EQ(whole->x, 50);
  EXPECT_EQ(value->x, 248);
  EXPECT_EQ(rest->x, 248);
  EXPECT_FLOAT_EQ(value->y - rest->y, 12);
  EXPECT_EQ(whole->size, 9.5f);
  for (const auto& t : page.texts) EXPECT_EQ(t.bytes.find('\x85'), std::string::npos) << t.bytes;
}

// A value of words wraps in its column, every word kept (none cut with "…"), and the next
// row starts below its last line.
TEST(PdfLayout, FactsValuesOfWordsWrap) {
  const std::string value = "Canning River at Glen Forrest (subbasin 3), observed flows from CanningObservations.rvt";
  Document d{"T", "S", {{"a", "A", {Block::facts({{"Gauge scored", value}, {"Next", "x"}})}}}};
  const auto page = pages_of(standard_pdf(d))[0];
  std::string shown;
  float lowest = 1000;
  for (const auto& t : page.texts)
    if (t.x == 248 && t.bytes != "x") shown += (shown.empty() ? "" : " ") + t.bytes, lowest = std::min(lowest, t.y);
  EXPECT_EQ(shown, value);
  EXPECT_EQ(shown.find('\x85'), std::string::npos);
  const auto* next = find_text(page, "Next");
  ASSERT_TRUE(next);
  EXPECT_FLOAT_EQ(lowest - next->y, 15);
}

TEST(PdfLayout, TablesSpanTheWidthAndCutTallCells) {
  // No columns: one slot over the whole width, only the header rule and each first cell.
  Document bare{"T", "S", {{"a", "A", {Block::table({}, {{"first", "second"}, {"third"}})}}}};
  const auto page = pages_of(standard_pdf(bare))[0];
  EXPECT_TRUE(find_text(page, "first") && find_text(page, "third"));
  EXPECT_FALSE(find_text(page, "second"));
  int header_rules = 0;
  for (const auto& l : page.lines) header_rules += l.stroke == "0.75 G";
  EXPECT_EQ(header_rules, 1);

  // A cell of words keeps every line it wraps to (five: the row 63 points high); a word wider
  // than its column is cut, and such a cell keeps three lines, the third ending in an
  // ellipsis (the row 39 points high).
  struct {
    std::string text;
    float row_height;
    int lines;
    char last;
  } cases[] = {{repeat("abcd", 90), 63, 5, 'd'}, {std::string(540, 'a'), 39, 3, '\x85'}};
  for (const auto& c : cases) {
    Document tall{"T", "S", {{"a", "A", {Block::table({"Name", "Text"}, {{"x", c.text}, {"y", "z"}})}}}};
    const auto rows = pages_of(standard_pdf(tall))[0];
    const auto* x = find_text(rows, "x");
    const auto* y = find_text(rows, "y");
    ASSERT_TRUE(x && y);
    EXPECT_FLOAT_EQ(x->y - y->y, c.row_height) << c.lines;
    int cell_lines = 0;
    std::string last;
    for (const auto& t : rows.texts)
      if (t.bytes.starts_with(c.text.substr(0, 4))) ++cell_lines, last = t.bytes;
    EXPECT_EQ(cell_lines, c.lines);
    EXPECT_EQ(last.back(), c.last);
    EXPECT_TRUE(find_text(rows, "Name")) << "the header is whole";
  }
}

TEST(PdfLayout, TableOverAPageRepeatsItsHeaderAndKeepsRowsWhole) {
  std::vector<std::vector<std::string>> rows;
  for (int k = 0; k < 90; ++k) rows.push_back({"row " + std::to_string(k), repeat("long remark", 1 + k % 12)});
  const std::string file = standard_pdf(Document{"T", "S", {{"data", "Data", {Block::table({"Station", "Remark"}, rows)}}}});
  const auto objs = objects(file);
  EXPECT_NE(objs.at(2).find("/Kids [11 0 R 13 0 R"), std::string::npos);
  EXPECT_NE(objs.at(13).find("/Contents 14 0 R"), std::string::npos);
  const auto pages = pages_of(file);
  ASSERT_GE(pages.size(), 2u);
  int seen = 0;
  std::size_t remark_lines = 0;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const auto* header = find_text(pages[p], "Station");
    ASSERT_TRUE(header) << "page " << p;
    EXPECT_EQ(header->font, "F2");
    // Each page after the first starts with the caption marked as continued.
    if (p > 0) {
      const auto* continued = find_text(pages[p], "Table 1 (continued)");
      ASSERT_TRUE(continued) << "page " << p;
      EXPECT_EQ(continued->y, 792 - 13);
      EXPECT_EQ(header->y, 792 - 13 - 4 - 14);
    } else {
      EXPECT_TRUE(find_text(pages[p], "Table 1. Data"));
    }
    for (const auto& t : pages[p].texts) {
      if (t.bytes.starts_with("Page ")) continue;  // the footer
      EXPECT_GE(t.y, 50) << t.bytes;
      if (t.bytes.rfind("row ", 0) == 0) ++seen;
    }
    // Every remark line lies beside its row's label on the same page.
    for (const auto& t : pages[p].texts) {
      if (!t.bytes.starts_with("long") && !t.bytes.starts_with("remark")) continue;
      ++remark_lines;
      const bool beside_its_row = std::any_of(pages[p].texts.begin(), pages[p].texts.end(), [&](const TextDraw& r) {
        return r.bytes.rfind("row ", 0) == 0 && r.y >= t.y && r.y - t.y <= 24;
      });
      EXPECT_TRUE(beside_its_row) << "page " << p << " at " << t.y;
    }
  }
  EXPECT_EQ(seen, 90);
  // None lost at the page breaks: every line of every remark, wrapped in its column (from
  // where its lines start to the right margin), is drawn.
  float remark_left = 0;
  for (const auto& t : pages[0].texts)
    if (t.bytes.starts_with("long")) remark_left = t.x;
  ASSERT_GT(remark_left, 50);
  std::size_t expected_lines = 0;
  for (const auto& row : rows) expected_lines += wrap(row[1], 545 - remark_left - 6, character_count_measure(9)).size();
  EXPECT_EQ(remark_lines, expected_lines);
  // Each row's top is the previous separator plus 1, on the same page.
  for (const auto& page : pages) {
    std::vector<float> separators;
    for (const auto& l : page.lines)
      if (l.stroke == "0.9 G") separators.push_back(l.y0);
    for (const auto& t : page.texts)
      if (t.bytes.rfind("row ", 0) == 0) {
        const bool below_a_separator = std::any_of(separators.begin(), separators.end(),
                                                   [&](float s) { return s < t.y && t.y - s <= 39; });
        EXPECT_TRUE(below_a_separator) << t.bytes;
      }
  }
}

TEST(PdfLayout, ChartsKeepTogetherAndLabelTheirRange) {
  // A chart that would start below 330 moves to a new page, with the line that introduces it.
  std::vector<Block> blocks;
  for (int k = 0; k < 28; ++k) blocks.push_back(Block::text("Line " + std::to_string(k)));
  blocks.push_back(Block::chart(chart_of({5.0, 5.0, 5.0}, "Flat")));
  const auto pages = pages_of(standard_pdf(Document{"T", "S", {{"a", "A", std::move(blocks)}}}));
  ASSERT_EQ(pages.size(), 2u);
  // The legend at the top, the numbered caption under the plot and its axis title.
  const auto* legend = find_text(pages[1], "Gray: Observed   Blue: Simulated");
  const auto* title = find_text(pages[1], "Figure 1. Flat");
  ASSERT_TRUE(legend && title);
  ASSERT_TRUE(find_text(pages[1], "Line 27"));
  EXPECT_FALSE(find_text(pages[0], "Line 27"));
  EXPECT_EQ(legend->y, 792 - 14.5f - 4 - 14);
  EXPECT_EQ(title->font, "F2");
  EXPECT_LT(title->y, find_text(pages[1], "Date")->y);
  // The flat values 5 and 2 span 2 to 5, ticked every 0.5; a chart without values spans -1 to 1.
  for (const char* tick : {"2.0", "2.5", "3.0", "3.5", "4.0", "4.5", "5.0"}) EXPECT_TRUE(find_text(pages[1], tick)) << tick;
  EXPECT_TRUE(find_text(pages[1], "Date") && find_text(pages[1], "Flow"));  // the axis titles
  const auto* first = find_text(pages[1], "2024-01-10");
  const auto* last = find_text(pages[1], "2024-01-12");
  ASSERT_TRUE(first && last);
  EXPECT_EQ(first->x, 84 - 5 * 3.75f);
  EXPECT_EQ(last->x, 545 - 10 * 3.75f);
  // Grid lines and the two series, one path each, inside the plot box.
  int grid = 0, blue = 0;
  for (const auto& l : pages[1].lines) {
    grid += l.stroke == "0.85 G";
    if (l.stroke.find("RG") != std::string::npos && l.stroke.rfind("0.16470589", 0) == 0) ++blue;
    if (l.stroke.find("RG") != std::string::npos) {
      EXPECT_GE(l.x0, 84);
      EXPECT_LE(l.x1, 545);
      EXPECT_EQ(l.width, 1.2f);
    }
  }
  EXPECT_EQ(grid, 7 + 3);  // a line per value tick, a mark per date
  EXPECT_EQ(blue, 2);

  auto empty = Chart::create("Empty", "x", "y", {"a", "b"}, {{"a", {1.0, 2.0}}, {"b", {}}});
  ASSERT_TRUE(empty);
  const auto one = pages_of(standard_pdf(Document{"T", "S", {{"a", "A", {Block::chart(*empty)}}}}))[0];
  EXPECT_TRUE(find_text(one, "2.0") && find_text(one, "1.0"));
}

TEST(PdfLayout, TextsAreEscapedAndEncoded) {
  const std::string file = standard_pdf(full_pdf_document());
  EXPECT_NE(file.find("(Grand River \\(draft\\) \\\\ v2) Tj"), std::string::npos);
  EXPECT_NE(file.find("/Title (Grand River \\(draft\\) \\\\ v2)"), std::string::npos);
  const auto pages = pages_of(file);
  EXPECT_TRUE(find_text(pages[0], "Technical report \x96 made 2024-05-01"));
  EXPECT_TRUE(find_text(pages[0], "It runs daily \x97 Raven\x92s HBV-EC."));
  EXPECT_TRUE(find_text(pages[0], "Values in \xB5m \x85 and ? are approximate."));
  EXPECT_TRUE(find_text(pages[0], ""));  // the blank line between the two paragraphs
  // A title outside plain ASCII is written as UTF-16 for the document information.
  const std::string accented = standard_pdf(Document{"D\u00e9bit \u2013 \u00c9t\u00e9", "", {}});
  EXPECT_NE(accented.find("/Title <FEFF004400E900620069007400202013002000C9007400E9>"), std::string::npos);
}

// A heading never stands at a page's foot: with the page filled by ever more lines, the
// heading of the next section is on the page of its first line and is not that page's last
// text; a table of seven rows is not split, its caption and header on its rows' page.
TEST(PdfLayout, HeadingsAndShortTablesKeepWithWhatFollows) {
  for (int filler = 20; filler <= 40; ++filler) {
    std::vector<Block> lines;
    for (int k = 0; k < filler; ++k) lines.push_back(Block::text("Line " + std::to_string(k)));
    std::vector<std::vector<std::string>> rows;
    for (int k = 0; k < 7; ++k) rows.push_back({"Gauge " + std::to_string(k), "0.5"});
    Document d{"T", "S", {}};
    d.sections.push_back({"a", "A", std::move(lines)});
    d.sections.push_back({"b", "Balance", {Block::text("First line of the balance."), Block::text("Second.")}});
    d.sections.push_back({"c", "Gauges", {Block::table({"Gauge", "NSE"}, rows)}});
    d.sections.push_back({"d", "Sub", {Block::heading("Upstream"), Block::text("Upstream text.")}});
    const auto pages = pages_of(standard_pdf(d));
    const auto page_of = [&](std::string_view bytes) {
      for (std::size_t p = 0; p < pages.size(); ++p)
        if (find_text(pages[p], bytes)) return static_cast<int>(p);
      return -1;
    };
    const auto last_text = [&](int p) {
      const TextDraw* lowest = nullptr;
      for (const auto& t : pages[static_cast<std::size_t>(p)].texts)
        if (!t.bytes.starts_with("Page ") && (!lowest || t.y < lowest->y)) lowest = &t;
      return lowest ? lowest->bytes : std::string();
    };
    for (auto [heading, first] : {std::pair{"Balance", "First line of the balance."}, std::pair{"Upstream", "Upstream text."}}) {
      ASSERT_GE(page_of(heading), 0) << filler;
      EXPECT_EQ(page_of(heading), page_of(first)) << heading << " with " << filler << " lines";
      EXPECT_NE(last_text(page_of(heading)), heading) << filler;
    }
    const int table = page_of("Gauge 0");
    for (const char* part : {"Gauges", "Table 1. Gauges", "Gauge", "Gauge 6"})
      EXPECT_EQ(page_of(part), table) << part << " with " << filler << " lines";
  }
}

// Wherever the page ends, a heading or subheading and the text that introduces a table or
// chart stand on the page where the table or chart starts: none ends a page alone.
TEST(PdfLayout, HeadingsAndLeadInsStayWithTheTableOrChartTheyIntroduce) {
  std::vector<std::vector<std::string>> rows;
  for (int k = 0; k < 40; ++k) rows.push_back({"Gauge " + std::to_string(k), "0.5"});
  for (int filler = 10; filler <= 60; ++filler) {
    std::vector<Block> lines;
    for (int k = 0; k < filler; ++k) lines.push_back(Block::text("Line " + std::to_string(k)));
    Document d{"T", "S", {}};
    d.sections.push_back({"a", "A", std::move(lines)});
    d.sections.push_back({"fit", "Fit", {Block::text("The table gives the fit at each gauge."),
                                         Block::table({"Gauge", "NSE"}, rows, "Fit by gauge")}});
    d.sections.push_back({"flows", "Flows", {Block::heading("Upstream"), Block::text("The chart shows the flows."),
                                             Block::chart(chart_of({1.0, 3.0, 2.0}, "Upstream flow"))}});
    const auto pages = pages_of(standard_pdf(d));
    const auto page_of = [&](std::string_view bytes) {
      for (std::size_t p = 0; p < pages.size(); ++p)
        if (find_text(pages[p], bytes)) return static_cast<int>(p);
      return -1;
    };
    for (const char* part : {"Fit", "The table gives the fit at each gauge.", "Table 1. Fit by gauge", "Gauge 0"})
      EXPECT_EQ(page_of(part), page_of("Gauge 2")) << part << " with " << filler << " lines";
    for (const char* part : {"Flows", "Upstream", "The chart shows the flows."})
      EXPECT_EQ(page_of(part), page_of("Figure 1. Upstream flow")) << part << " with " << filler << " lines";
    for (const auto& page : pages) {
      const TextDraw* lowest = nullptr;
      for (const auto& t : page.texts)
        if (!t.bytes.starts_with("Page ") && (!lowest || t.y < lowest->y)) lowest = &t;
      ASSERT_TRUE(lowest);
      for (const char* alone : {"Fit", "Flows", "Upstream", "The table gives the fit at each gauge.", "The chart shows the flows."})
        EXPECT_NE(lowest->bytes, alone) << filler;
    }
  }
}

// Tables and figures are numbered in reading order through the document, a table by its own
// caption or its section's heading, a figure by its chart's title.
TEST(PdfLayout, FiguresAndTablesAreNumberedInReadingOrder) {
  const auto pages = pages_of(standard_pdf(layout_document()));
  std::vector<std::string> captions;
  for (const auto& page : pages)
    for (const auto& t : page.texts)
      if ((t.bytes.starts_with("Table ") || t.bytes.starts_with("Figure ")) && t.font == "F2") captions.push_back(t.bytes);
  std::erase(captions, "Table 2 (continued)");
  EXPECT_EQ(captions, (std::vector<std::string>{"Table 1. Water balance terms", "Figure 1. Hydrograph at the outlet",
                                                "Table 2. Data", "Figure 2. Flat"}));
}

// The notice stands under the title in a tinted, ruled box, before the first section; the
// same box sets a notice block apart within a section.
TEST(PdfLayout, NoticeIsBoxedUnderTheTitle) {
  Document d = layout_document();
  d.sections[0].blocks.insert(d.sections[0].blocks.begin(), Block::notice("Scores are for the outlet."));
  const std::string file = standard_pdf(d);
  const auto pages = pages_of(file);
  const auto* subtitle = find_text(pages[0], "Nith \xB7 hbv \xB7 generated 2024-05-01");
  const auto* notice = find_text(pages[0], "Results are out of date: Nith.rvp was changed at 17:35 UTC, after the last run at 17:33 UTC.");
  const auto* heading = find_text(pages[0], "Water balance");
  const auto* block = find_text(pages[0], "Scores are for the outlet.");
  ASSERT_TRUE(subtitle && notice && heading && block) << [&] { std::string all; for (const auto& t : pages[0].texts) all += t.bytes + "\n"; return all; }();
  EXPECT_EQ(notice->font, "F2");
  EXPECT_LT(notice->y, subtitle->y);
  EXPECT_GT(notice->y, heading->y);
  EXPECT_LT(block->y, heading->y);
  const auto content = objects(file).at(12);
  std::size_t boxes = 0;
  for (std::size_t at = 0; (at = content.find(" re\nB\n", at)) != std::string::npos; ++at) ++boxes;
  EXPECT_EQ(boxes, 2u);
  EXPECT_NE(content.find("1 0.953 0.804 rg"), std::string::npos);  // the tint
}

class PdfFile : public ::testing::Test {
 protected:
  fs::path write(const Document& d, const std::string& name = "report.pdf") {
    const fs::path path = tmp_.path() / name;
    files::atomic_write(path, pdf(d));
    return path;
  }
  tolvane::testing::TempDir tmp_;
};

TEST_F(PdfFile, PassesQpdfCheck) {
  REQUIRE_TOOL("qpdf");
  std::vector<std::string> paths{write(full_pdf_document(), "full.pdf"), write(Document{"", "", {}}, "empty.pdf"),
                                 write(Document{"D\u00e9bit \u20ac \u6c34", "x", {}}, "accented.pdf"),
                                 write(layout_document(), "layout.pdf")};
  const fs::path standard = tmp_.path() / "standard.pdf";
  files::atomic_write(standard, standard_pdf(layout_document()));
  paths.push_back(standard.string());
  for (const auto& path : paths) {
    const auto r = run("qpdf --check '" + path + "'");
    EXPECT_EQ(r.status, 0) << path << "\n" << r.output;
    EXPECT_NE(r.output.find("No syntax or stream encoding errors found"), std::string::npos) << r.output;
  }
}

// Without DejaVu Sans, the standard fonts, which every reader has.
TEST_F(PdfFile, WithoutTheFontUsesTheTwoStandardFontsUnembedded) {
  REQUIRE_TOOL("pdffonts");
  const fs::path path = tmp_.path() / "standard.pdf";
  files::atomic_write(path, standard_pdf(full_pdf_document()));
  const auto r = run("pdffonts '" + path.string() + "'");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::regex regular(R"(\nHelvetica\s+Type 1\s+WinAnsi\s+no\s+no\s+no\s+3\s+0)");
  const std::regex bold(R"(\nHelvetica-Bold\s+Type 1\s+WinAnsi\s+no\s+no\s+no\s+4\s+0)");
  EXPECT_TRUE(std::regex_search(r.output, regular)) << r.output;
  EXPECT_TRUE(std::regex_search(r.output, bold)) << r.output;
}

TEST_F(PdfFile, InfoShowsVersionPageSizeAndTitle) {
  REQUIRE_TOOL("pdfinfo");
  const auto r = run("pdfinfo '" + write(full_pdf_document()).string() + "'");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(std::regex_search(r.output, std::regex(R"(PDF version:\s+1\.7\n)"))) << r.output;
  EXPECT_TRUE(std::regex_search(r.output, std::regex(R"(Page size:\s+595 x 842 pts \(A4\))"))) << r.output;
  EXPECT_TRUE(std::regex_search(r.output, std::regex(R"(Title:\s+Grand River \(draft\) \\ v2\n)"))) << r.output;
  EXPECT_TRUE(std::regex_search(r.output, std::regex(R"(Pages:\s+[3-9]\n)"))) << r.output;
  const auto accented = run("pdfinfo '" + write(Document{"D\u00e9bit \u2013 \u00c9t\u00e9", "", {}}, "a.pdf").string() + "'");
  EXPECT_NE(accented.output.find("D\u00e9bit \u2013 \u00c9t\u00e9"), std::string::npos) << accented.output;
}

TEST_F(PdfFile, TextShowsTheHeadingsAndTexts) {
  REQUIRE_TOOL("pdftotext");
  const auto r = run("pdftotext -layout '" + write(full_pdf_document()).string() + "' -");
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char* expected : {"Grand River (draft) \\ v2", "Overview", "Data", "Performance", "Station 69",
                               "Raven\u2019s HBV-EC", "Technical report \u2013 made", "6800 km\u00b2", "Hydrograph at the outlet"})
    EXPECT_NE(r.output.find(expected), std::string::npos) << expected << "\n" << r.output;
}

// Page 1 drawn by a PDF renderer, kept in the checkout's artifacts folder for a look (with
// the same report as Markdown beside it).
TEST_F(PdfFile, FirstPageRenders) {
  REQUIRE_TOOL("pdftoppm");
  const fs::path file = write(full_pdf_document());
  const auto r = run("pdftoppm -png -r 100 -f 1 -l 1 '" + file.string() + "' '" + (tmp_.path() / "page").string() + "'");
  ASSERT_EQ(r.status, 0) << r.output;
  const fs::path page = tmp_.path() / "page-1.png";
  ASSERT_TRUE(fs::is_regular_file(page)) << r.output;
  const std::string png = files::read_file(page);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  const fs::path artifacts = fs::path(TOLVANE_TESTS_DIR).parent_path() / "artifacts";
  std::error_code ec;
  fs::create_directories(artifacts, ec);
  fs::copy_file(page, artifacts / "report-pdf-page1.png", fs::copy_options::overwrite_existing, ec);
  if (ec) return;
  fs::copy_file(file, artifacts / "report-sample.pdf", fs::copy_options::overwrite_existing, ec);
  files::atomic_write(artifacts / "report-sample.md", markdown(full_pdf_document()));
  files::atomic_write(artifacts / "report-chart.png", hydrograph().png());
}

// In DejaVu Sans, embedded, the minus sign, subscript two and multiplication sign print and
// read back as themselves.
TEST_F(PdfFile, FontsAreEmbeddedSoEveryCharacterPrintsAsItself) {
  REQUIRE_TOOL("pdffonts");
  REQUIRE_TOOL("pdftotext");
  // The project installs it (scripts/install-deps.sh): without it the fallback fonts are the
  // fault this test is for.
  ASSERT_TRUE(detail::installed_fonts()) << "DejaVu Sans is not installed (Debian: fonts-dejavu-core)";
  const fs::path file = write(layout_document());
  const auto fonts = run("pdffonts '" + file.string() + "'");
  ASSERT_EQ(fonts.status, 0) << fonts.output;
  const std::regex embedded(R"(\n\w{6}\+DejaVuSans(-Bold)?\s+CID TrueType\s+Identity-H\s+yes\s+yes\s+yes\s)");
  EXPECT_EQ(std::distance(std::sregex_iterator(fonts.output.begin(), fonts.output.end(), embedded), std::sregex_iterator()), 2)
      << fonts.output;
  EXPECT_EQ(fonts.output.find(" no "), std::string::npos) << fonts.output;
  const std::string text = page_text(file, 1);
  for (const char* shown : {"\u22120.736 mm", "CO\u2082", "2 \u00d7 today\u2019s", "Nith \u2013 technical report"})
    EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
}

// Every page's foot holds the footer text and "Page n of m".
TEST_F(PdfFile, EveryPageShowsItsNumberAndTheFooter) {
  REQUIRE_TOOL("pdftotext");
  REQUIRE_TOOL("pdfinfo");
  const fs::path file = write(layout_document());
  const auto info = run("pdfinfo '" + file.string() + "'");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(info.output, m, std::regex(R"(Pages:\s+(\d+))"))) << info.output;
  const int count = std::stoi(m[1]);
  ASSERT_GE(count, 3);
  for (int page = 1; page <= count; ++page) {
    const std::string text = page_text(file, page);
    EXPECT_TRUE(std::regex_search(text, std::regex("Nith model \u00b7 2024-05-01 +Page " + std::to_string(page) + " of " +
                                                   std::to_string(count) + "\\s*\\f?$")))
        << "page " << page << "\n" << text;
  }
}

// Every page of the report drawn by a PDF renderer, kept in the checkout's artifacts folder.
TEST_F(PdfFile, ReportPagesRender) {
  REQUIRE_TOOL("pdftoppm");
  const fs::path file = write(layout_document());
  const auto r = run("pdftoppm -png -r 70 '" + file.string() + "' '" + (tmp_.path() / "layout").string() + "'");
  ASSERT_EQ(r.status, 0) << r.output;
  const fs::path artifacts = fs::path(TOLVANE_TESTS_DIR).parent_path() / "artifacts";
  std::error_code ec;
  fs::create_directories(artifacts, ec);
  int pages = 0;
  for (int n = 1; n <= 9; ++n) {
    const fs::path page = tmp_.path() / ("layout-" + std::to_string(n) + ".png");
    if (!fs::is_regular_file(page)) continue;
    ++pages;
    EXPECT_EQ(files::read_file(page).substr(1, 3), "PNG");
    fs::copy_file(page, artifacts / ("report-pdf-layout-page" + std::to_string(n) + ".png"),
                  fs::copy_options::overwrite_existing, ec);
  }
  EXPECT_GE(pages, 3);
  fs::copy_file(file, artifacts / "report-layout.pdf", fs::copy_options::overwrite_existing, ec);
}

// Columns are as wide as their widest number or header word: a reader of the file's text
// finds every number of a twelve-gauge report whole on one line and every header word whole, and
// no cell is cut where its text can wrap.
TEST_F(PdfFile, TablesKeepEveryNumberAndHeaderWholeOnOneLine) {
  REQUIRE_TOOL("pdftotext");
  const auto tables = tolvane::testing::twelve_gauge_tables();
  const auto r = run("pdftotext '" + write(tables.document).string() + "' -");
  ASSERT_EQ(r.status, 0) << r.output;
  for (const auto& number : tables.numbers) EXPECT_TRUE(whole_on_a_line(r.output, number)) << number << "\n" << r.output;
  for (const auto& header : tables.headers)  // a header wraps between its words only
    for (const auto word : text::split_ws(header)) EXPECT_NE(r.output.find(word), std::string::npos) << word << "\n" << r.output;
  EXPECT_EQ(r.output.find("\u2026"), std::string::npos) << r.output;
}

// What pdftotext reads, without the direction marks it puts around right-to-left runs.
std::string without_direction_marks(std::string text) {
  for (const char* mark : {"\u202a", "\u202b", "\u202c", "\u202d", "\u202e"})
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.erase(at, 3);
  return text;
}

// Arabic is drawn joined and right to left, and reads back in the order it was written, a
// ligature (lam-alef) too; a name beside Latin text keeps its place in the sentence.
TEST_F(PdfFile, ArabicIsJoinedAndReadsBackInLogicalOrder) {
  REQUIRE_TOOL("pdftotext");
  const auto* fonts = detail::installed_fonts();
  ASSERT_TRUE(fonts) << "DejaVu Sans is not installed (Debian: fonts-dejavu-core)";
  Document d{"\u0646\u0647\u0631 \u0627\u0644\u0623\u0631\u062f\u0646", "Project \u0646\u0647\u0631 report", {}};
  d.sections.push_back({"a", "Gauges", {Block::table({"Gauge", "NSE"}, {{"\u0646\u0647\u0631 upstream", "0.61"}})}});
  const auto r = run("pdftotext '" + write(d).string() + "' -");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string text = without_direction_marks(r.output);
  EXPECT_NE(text.find("\u0646\u0647\u0631 \u0627\u0644\u0623\u0631\u062f\u0646"), std::string::npos) << text;
  // Beside Latin words the reader moves the blanks around the run; the words keep their order.
  const std::string words = std::regex_replace(text, std::regex(" "), "");
  for (const char* shown : {"Project\u0646\u0647\u0631report", "\u0646\u0647\u0631upstream"})
    EXPECT_NE(words.find(shown), std::string::npos) << shown << "\n" << text;

  // Joined: each letter of "نهر" in its initial, medial or final form, not the one it has alone.
  const detail::TextShaper shaper(*fonts);
  const auto runs = shaper.shape(U"\u0646\u0647\u0631", false);
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].glyphs.size(), 3u);
  const std::u32string letters = U"\u0631\u0647\u0646";  // left to right as drawn
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_NE(runs[0].glyphs[k].glyph, fonts->regular.glyph(letters[k])) << k;
    EXPECT_EQ(runs[0].glyphs[k].text, letters.substr(k, 1)) << k;
  }
}

// A character DejaVu Sans lacks is drawn from the fallback font, embedded too, and one no
// installed font has is named by its code point: none is drawn as "?".
TEST_F(PdfFile, CharactersOutsideTheMainFontAreDrawnOrNamed) {
  REQUIRE_TOOL("pdftotext");
  REQUIRE_TOOL("pdffonts");
  const auto* fonts = detail::installed_fonts();
  ASSERT_TRUE(fonts && fonts->fallback) << "DejaVu Sans or Symbola is not installed (Debian: fonts-dejavu-core, fonts-symbola)";
  Document d{"Storm \U0001F327\uFE0F report", "", {}};
  d.sections.push_back({"a", "Notes", {Block::text("Flood \U0001F30A at the gauge, \U0001FAE0 unknown.")}});
  const fs::path file = write(d);
  const auto r = run("pdftotext '" + file.string() + "' -");
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char* shown : {"Storm \U0001F327 report", "Flood \U0001F30A at the gauge", "[U+1FAE0] unknown."})
    EXPECT_NE(r.output.find(shown), std::string::npos) << shown << "\n" << r.output;
  EXPECT_EQ(r.output.find('?'), std::string::npos) << r.output;
  const auto listed = run("pdffonts '" + file.string() + "'");
  EXPECT_TRUE(std::regex_search(listed.output, std::regex(R"(\n\w{6}\+Symbola\s+CID TrueType\s+Identity-H\s+yes\s+yes\s+yes\s)")))
      << listed.output;
}
