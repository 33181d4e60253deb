#pragma once
// A report as a PDF file: A4 portrait pages laid out by the program itself with a vertical
// cursor, text in DejaVu Sans embedded as a subset (measured by its glyphs' widths; other
// scripts shaped and ordered, what it lacks drawn from an embedded fallback font), or in
// the standard Helvetica fonts (WinAnsi, not embedded) where DejaVu Sans is not installed;
// headings and lead-ins kept with what follows them, table columns as wide as their widest
// number, numbered figures and tables, a boxed notice, charts drawn as vector lines, and a
// footer with the page number on every page. The file is
// written object by object with a classic cross-reference table; content streams are not
// compressed.
#include "services/report_documents/document.hpp"
#include "services/report_documents/pdf_font.hpp"
#include "services/report_documents/pdf_shaping.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::report_documents {

// The width in points of a run of characters.
using Measure = std::function<float(std::u32string_view)>;
// The standard fonts' measure: half the size a character.
Measure character_count_measure(float size);

// Greedy word wrap to `width` points. Every line feed starts a new piece; every piece gives
// at least one line; a word wider than a line is cut where it no longer fits (at least one
// character a line).
std::vector<std::string> wrap(std::string_view text, float width, const Measure& measure);
// The text cut to `width` points, a longer one ending in "…".
std::string truncate(std::string_view text, float width, const Measure& measure);
// One byte per character in the WinAnsi encoding; characters it lacks become '?'.
std::string win_ansi(std::string_view text);

// The page builder of one rendering: content operators of the page being drawn, the pages
// finished so far, and the cursor below which the next element goes.
class PdfBuilder {
 public:
  // With null fonts, the standard Helvetica fonts.
  explicit PdfBuilder(const detail::FontPair* fonts);

  float y() const { return y_; }
  void move_down(float by) { y_ -= by; }

  // Finishes the current page and starts an empty one with the cursor at the top.
  void new_page();
  // Starts a new page unless `height` points fit between the cursor and the bottom margin.
  void keep(float height);
  // How much room is left between the cursor and the bottom margin.
  float room() const;

  float width(std::string_view text, float size, bool bold) const;
  Measure measure(float size, bool bold) const;
  // One line with its baseline at (x, y); the cursor stays.
  void text_at(std::string_view text, bool bold, float x, float y, float size, float gray);
  // Wrapped lines at the left edge, breaking pages as needed.
  void paragraph(std::string_view text, bool bold, float size, float gray);
  float paragraph_height(std::string_view text, bool bold, float size) const;
  // A hairline across the text width at height y; the cursor stays.
  void rule(float y, float gray);
  void facts(const std::vector<std::pair<std::string, std::string>>& items);
  // Full-width table under its caption; a short one is kept on one page, a longer one
  // repeats its caption and header on every page it runs onto; rows never split.
  void table(const Block::Table& table, const std::optional<Caption>& caption);
  // The chart with its figure caption and value range under it, all on one page.
  void chart(const Chart& chart, const Caption& caption);
  static float chart_height();
  // Text in a tinted, ruled box across the text width.
  void notice(std::string_view text);
  float notice_height(std::string_view text) const;

  // The complete file, with the document information title and on every page the footer
  // text and "Page n of m".
  std::string finish(std::string_view title, std::string_view footer);

 private:
  struct Page {
    std::int32_t object;
    std::int32_t content;
    std::string stream;
  };
  struct TableLayout {
    std::vector<float> left;
    std::vector<float> width;
    std::vector<std::vector<std::string>> header;  // each column's header, wrapped
  };
  void close_page();
  void table_header(const TableLayout& layout);
  void line(float x0, float y0, float x1, float y1);
  void draw_text(std::string& out, std::string_view text, bool bold, float x, float y, float size, float gray);
  std::string encoded(std::string_view text, bool bold);
  // Shaped runs, each in its font, as one text object's operators.
  std::string shaped(std::u32string_view text, bool bold, float size);

  const detail::FontPair* fonts_;
  std::unique_ptr<detail::FontSubset> regular_, bold_, fallback_;
  std::unique_ptr<detail::TextShaper> shaper_;
  std::string stream_;
  std::vector<Page> pages_;
  std::int32_t next_object_ = 10;
  float y_;
};

// The document as the bytes of a PDF file, in DejaVu Sans where it is installed. Infallible.
std::string pdf(const Document& document);
// The same with the given fonts; null for the standard fonts.
std::string pdf(const Document& document, const detail::FontPair* fonts);

}  // namespace tolvane::report_documents
