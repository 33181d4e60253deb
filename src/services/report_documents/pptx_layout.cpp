#include "services/report_documents/pptx_layout.hpp"

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "services/report_documents/document.hpp"
#include "services/report_documents/pdf.hpp"
#include "services/report_documents/pdf_font.hpp"

#include <algorithm>
#include <cmath>

namespace tolvane::report_documents::detail {

// The lines a text takes in the body box once wrapped.
int wrapped_lines(const std::string& text) {
  const std::size_t n = text::decode_utf8(text).size();
  return static_cast<int>(std::max<std::size_t>(1, (n + kLineCharacters - 1) / kLineCharacters));
}

// The lines a text takes across a box at a size (hundredths of a point), measured in the
// widest font a reader may show; the box loses a tenth of an inch a side to its insets.
int lines_across(std::string_view text, int box_width, int size, bool bold) {
  const float points = static_cast<float>(size) / 100;
  const auto measure = [&](std::u32string_view chars) { return substitute_width(chars, bold) * points / 1000; };
  return static_cast<int>(wrap(text, static_cast<float>(box_width - 20) * 0.72f, measure).size());
}

// The height of lines at a size: 1.2 times the size each, and the box's insets of 0.05 in
// above and below (hundredths of an inch).
int lines_height(int lines, int size) {
  return static_cast<int>(std::ceil(static_cast<float>(lines) * static_cast<float>(size) / 100 * 1.2f / 0.72f)) + 10;
}

// The text shrunk step by step until it takes at most two lines across the title box (at
// the smallest size it wraps to as many as it needs); its box at least `least` high.
FittedText fit_title_text(std::string_view text, std::initializer_list<int> sizes, bool bold, int least) {
  FittedText out;
  for (int size : sizes) {
    const int lines = lines_across(text, kTitleBox.width, size, bold);
    out = {size, std::max(least, lines_height(lines, size))};
    if (lines <= 2) break;
  }
  return out;
}

// The largest of the sizes at which the text's lines fit the box, else the smallest: a
// slide's heading never runs into the body under it.
int size_to_fit(std::string_view text, Box box, std::initializer_list<int> sizes, bool bold) {
  int out = 0;
  for (int size : sizes) {
    out = size;
    if (lines_height(lines_across(text, box.width, size, bold), size) <= box.height) break;
  }
  return out;
}

// The height of texts in the body box, each line feed starting a line.
int text_height(const std::vector<std::string>& texts) {
  int n = 0;
  for (const auto& t : texts)
    for (const auto& line : text::split(t, '\n')) n += wrapped_lines(std::string(line));
  return kLineHeight * n;
}

// A cell text's width in hundredths of an inch at the table's size, in the widest font a
// reader may show; the header row is bold.
float cell_width(std::u32string_view text, bool header) {
  return substitute_width(text, header) * (kTableSize / 100.0f) / 1000 / 0.72f;
}

// Columns as wide as their widest word or number: no reader splits a number. What is left
// goes to the columns whose texts wrap; the widths add up to the width.
std::vector<int> column_widths(const std::vector<std::vector<std::string>>& rows, bool header_row, int width) {
  std::size_t columns = 0;
  for (const auto& row : rows) columns = std::max(columns, row.size());
  std::vector<std::vector<std::string_view>> views;
  views.reserve(rows.size());
  for (const auto& row : rows) views.emplace_back(row.begin(), row.end());
  const auto measure = [](std::string_view text, bool header) { return cell_width(text::decode_utf8(text), header); };
  const auto needs = column_needs(views, columns, header_row, kCellMargins + kCellSlack, measure);
  std::vector<int> widths;
  int used = 0;
  const auto fitted = fit_columns(needs, static_cast<float>(width));
  for (std::size_t c = 0; c < fitted.size(); ++c) {
    widths.push_back(c + 1 == fitted.size() ? width - used : static_cast<int>(fitted[c]));
    used += widths.back();
  }
  return widths;
}

// A row's height once its cells wrap in their columns, measured as the widths were: the row
// as tall as its tallest cell.
int row_height(const std::vector<std::string>& row, bool header, const std::vector<int>& widths) {
  int lines = 1;
  const auto measure = [header](std::u32string_view chars) { return cell_width(chars, header); };
  for (std::size_t c = 0; c < row.size() && c < widths.size(); ++c) {
    const float room = static_cast<float>(widths[c]) - kCellMargins - kCellSlack;
    lines = std::max(lines, static_cast<int>(wrap(row[c], room, measure).size()));
  }
  return kCellLineHeight * lines + kCellPadding;
}

}  // namespace tolvane::report_documents::detail
