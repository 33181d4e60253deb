#pragma once
// A report as a PDF file: A4 portrait pages laid out by the program itself with a vertical
// cursor, text in the standard Helvetica fonts (WinAnsi, not embedded, measured by counting
// characters), tables, and charts drawn as vector lines. The file is written object by
// object with a classic cross-reference table; content streams are not compressed.
#include "services/report_documents/document.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::report_documents {

// Greedy word wrap by character count: width / (size x 0.5) characters a line, at least 8.
// Every line feed starts a new piece; every piece gives at least one line.
std::vector<std::string> wrap(std::string_view text, float size, float width);
// The text cut to width / 4.25 characters (at least 3), a longer one ending in "…".
std::string truncate(std::string_view text, float width);
// One byte per character in the WinAnsi encoding; characters it lacks become '?'.
std::string win_ansi(std::string_view text);

// The page builder of one rendering: content operators of the page being drawn, the pages
// finished so far, and the cursor below which the next element goes.
class PdfBuilder {
 public:
  PdfBuilder();

  float y() const { return y_; }
  void move_down(float by) { y_ -= by; }

  // Finishes the current page and starts an empty one with the cursor at 792.
  void new_page();
  // One line with its baseline at (x, y); the cursor stays.
  void text_at(std::string_view text, bool bold, float x, float y, float size, float gray);
  // Wrapped lines at the left edge, breaking pages as needed.
  void paragraph(std::string_view text, bool bold, float size, float gray);
  // A hairline across the text width at height y; the cursor stays.
  void rule(float y, float gray);
  void facts(const std::vector<std::pair<std::string, std::string>>& items);
  // Full-width table whose header repeats on every page it runs onto; rows never split.
  void table(const std::vector<std::string>& columns, const std::vector<std::vector<std::string>>& rows);
  void chart(const Chart& chart);

  // The complete file, with the document information title.
  std::string finish(std::string_view title);

 private:
  struct Page {
    std::int32_t object;
    std::int32_t content;
    std::string stream;
  };
  struct TableLayout {
    std::vector<float> left;
    std::vector<float> width;
  };
  void close_page();
  void table_header(const std::vector<std::string>& columns, const TableLayout& layout);
  void line(float x0, float y0, float x1, float y1);

  std::string stream_;
  std::vector<Page> pages_;
  std::int32_t next_object_ = 10;
  float y_;
};

// The document as the bytes of a PDF file. Infallible.
std::string pdf(const Document& document);

}  // namespace tolvane::report_documents
