/*
 * Lays a report out on A4 pages and writes them as a PDF file. pdf() walks the sections and drives
 * a PdfBuilder, whose cursor y_ moves down the page while paragraphs, facts, tables, charts and
 * notices append drawing operators to the current page's stream. Heights are worked out first with
 * the same wrapping and sizes that the drawing uses, so that headings and lead-ins can be kept
 * with what follows them. Closed pages wait in pages_ until finish() adds the footers and writes
 * the pages and fonts as numbered objects.
 */
#include "services/report_documents/pdf.hpp"

#include "core/text.hpp"
#include "services/report_documents/pdf_objects.hpp"
#include "services/report_documents/user_text.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <tuple>
#include <fmt/format.h>

namespace tolvane::report_documents {

namespace {

using detail::append_literal;
using detail::is_invisible;
using detail::ObjectWriter;
using detail::op;
using detail::text_string;

// Positions are in points from the bottom left corner of a page 595 wide and 842 high. Both side
// margins are 50, which leaves 545 - 50 = 495 for text.
constexpr float kLeft = 50;
constexpr float kRight = 545;
constexpr float kTextWidth = 495;
constexpr float kBottom = 50;
constexpr float kFooterY = 28;
constexpr float kFirstPageTop = 782;
constexpr float kPageTop = 792;
constexpr std::string_view kEllipsis = "\u2026";

// Label and value columns of a facts row.
constexpr float kFactLabelX = 248;
// Labels run from 50 to 218, which leaves 30 points free before the values at 248.
constexpr float kFactLabelWidth = 168;
constexpr float kFactValueWidth = 267;

constexpr float kTableLine = 12;
constexpr std::size_t kCellLines = 3;

// The plot ends at 84 + 461 = 545, the right margin. The 34 points to its left hold the labels of
// the y axis.
constexpr float kPagePlotLeft = 84;
constexpr float kPagePlotWidth = 461;
constexpr float kPagePlotHeight = 210;


}  // namespace

// Takes each character as half the font size wide, whatever it is: ten characters at size 10
// measure 50 points.
Measure character_count_measure(float size) {
  return [size](std::u32string_view chars) { return static_cast<float>(chars.size()) * size * 0.5f; };
}

// Splits text into lines no wider than `width`, save for a single character that is wider by
// itself. Line feeds are kept as breaks and other runs of white space shrink to one space. There
// is always at least one line: "" gives one empty line, and "a\n\nb" gives three, the middle one
// empty.
std::vector<std::string> wrap(std::string_view text, float width, const Measure& measure) {
  const std::u32string chars = text::decode_utf8(text);
  const float space = measure(U" ");
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    // find gives npos, the largest value, when no line feed is left; min turns that into the end
    // of the text.
    const std::size_t end = std::min(chars.find(U'\n', start), chars.size());
    std::u32string current;
    float used = 0;
    std::size_t i = start;
    while (i < end) {
      while (i < end && breaks_line(chars[i])) ++i;
      const std::size_t word_start = i;
      while (i < end && !breaks_line(chars[i])) ++i;
      // White space at the end of a line leaves no word behind it.
      if (i == word_start) continue;
      std::u32string_view word(chars.data() + word_start, i - word_start);
      const float word_width = measure(word);
      // With a width of 100, a line at 60, a space of 5 and a word of 40 come to 105, so the word
      // starts a new line.
      if (!current.empty() && used + space + word_width > width) {
        lines.push_back(text::encode_utf8(current));
        current.clear();
        used = 0;
      } else if (!current.empty()) {
        current += U' ';
        used += space;
      }
      // A word wider than the line is cut where it no longer fits, one character at least.
      while (used + measure(word) > width && word.size() > 1) {
        // Only on an empty line: a word that fits no line is the first of its own.
        std::size_t fit = 1;
        while (fit + 1 < word.size() && measure(word.substr(0, fit + 1)) <= width) ++fit;
        // A word of 24 characters, each 5 wide, in a width of 50 gives pieces of 10 and 10, and
        // the last 4 stay on the open line for the next words. The loop ends at one character even
        // if that is too wide, so it cannot run forever.
        lines.push_back(text::encode_utf8(word.substr(0, fit)));
        word.remove_prefix(fit);
      }
      current += word;
      used += measure(word);
    }
    lines.push_back(text::encode_utf8(current));
    if (end == chars.size()) break;
    start = end + 1;
  }
  close_each_line(lines);
  return lines;
}

// Text that fits comes back unchanged; otherwise its longest beginning that leaves room for the
// ellipsis is kept. With every character 5 wide and a width of 50, the room is 45 and nine
// characters stay.
std::string truncate(std::string_view text, float width, const Measure& measure) {
  const std::u32string chars = text::decode_utf8(text);
  if (measure(chars) <= width) return std::string(text);
  const std::u32string_view all(chars);
  const float room = width - measure(U"\u2026");
  // One character is kept even where there is no room for it, so the result is never a bare
  // ellipsis.
  std::size_t keep = 1;
  while (keep + 1 < chars.size() && measure(all.substr(0, keep + 1)) <= room) ++keep;
  std::vector<std::string> cut{text::encode_utf8(all.substr(0, keep)) + std::string(kEllipsis)};
  close_each_line(cut);
  return std::move(cut.front());
}

// Null fonts choose a mode of its own: the subsets and the shaper stay null, widths are estimated
// and finish() names the standard Helvetica fonts.
PdfBuilder::PdfBuilder(const detail::FontPair* fonts) : fonts_(fonts), y_(kFirstPageTop) {
  if (fonts_) {
    regular_ = std::make_unique<detail::FontSubset>(fonts_->regular);
    bold_ = std::make_unique<detail::FontSubset>(fonts_->bold);
    if (fonts_->fallback) fallback_ = std::make_unique<detail::FontSubset>(*fonts_->fallback);
    shaper_ = std::make_unique<detail::TextShaper>(*fonts_);
  }
}

void PdfBuilder::close_page() {
  // Each page takes two object numbers, one for the page and one for its content. next_object_ is
  // the last number given out, so 10 gives 11 and 12.
  pages_.push_back({next_object_ + 1, next_object_ + 2, std::move(stream_)});
  next_object_ += 2;
  // A string that was moved from has no promised content, so it is emptied before the next page
  // uses it.
  stream_.clear();
}

void PdfBuilder::new_page() {
  close_page();
  y_ = kPageTop;
}

// A fresh page offers 792 - 50 = 742 points.
float PdfBuilder::room() const { return y_ - kBottom; }

void PdfBuilder::keep(float height) {
  // At the top of a page already, a taller element starts here all the same.
  if (height > room() && y_ < kPageTop) new_page();
}

// The function returned holds plain pointers to this builder's font and shaper, so it must not
// outlive the builder. Font widths are in thousandths of the size: 500 at size 10 is 5 points.
Measure PdfBuilder::measure(float size, bool bold) const {
  if (!fonts_) return character_count_measure(size);
  const detail::FontSubset* font = bold ? bold_.get() : regular_.get();
  const detail::TextShaper* shaper = shaper_.get();
  return [font, shaper, size, bold](std::u32string_view chars) {
    // The same test as in draw_text, so that text is measured the way it will be drawn.
    if (!shaper->plain(chars, bold)) return shaper->width(chars, bold) * size / 1000.0f;
    float thousandths = 0;
    for (char32_t c : chars)
      if (!is_invisible(c)) thousandths += font->advance(c);
    return thousandths * size / 1000.0f;
  };
}

float PdfBuilder::width(std::string_view text, float size, bool bold) const {
  return measure(size, bold)(text::decode_utf8(text));
}

// The text as the operand of Tj: a literal string in WinAnsi without fonts, else a hexadecimal
// string with four digits for each character. Invisible characters are left out, as they are in
// measure().
std::string PdfBuilder::encoded(std::string_view text, bool bold) {
  std::string out;
  if (!fonts_) {
    append_literal(out, win_ansi(text));
    return out;
  }
  detail::FontSubset& font = bold ? *bold_ : *regular_;
  out = "<";
  for (char32_t c : text::decode_utf8(text)) {
    if (is_invisible(c)) continue;
    auto code = font.code(c);
    // A character the font lacks shows as "?", or as code 0 if the font has no question mark
    // either.
    if (!code) code = font.code(U'?');
    out += fmt::format("{:04X}", code.value_or(0));
  }
  return out + ">";
}

std::string PdfBuilder::shaped(std::u32string_view text, bool bold, float size) {
  std::string out;
  char buf[16];
  // Where the glyphs' stated widths have taken the pen, and where shaping puts it; TJ's
  // numbers close the gap (kerning, joined forms, placed marks).
  float at = 0, pen = 0;
  // The two positions carry on from run to run, since a change of font does not move the pen. Both
  // are in thousandths of the font size, the unit of TJ's numbers.
  for (const auto& run : shaper_->shape(text, bold)) {
    // A run of marks only (direction marks the shaper drops) selects no font.
    if (run.glyphs.empty()) continue;
    const bool fallback = run.font == detail::FontRole::Fallback;
    detail::FontSubset& font = fallback ? *fallback_ : bold ? *bold_ : *regular_;
    out += fallback ? "/F3 " : bold ? "/F2 " : "/F1 ";
    op(out, {size}, "Tf");
    out += "[";
    bool open = false;
    for (const auto& g : run.glyphs) {
      // If the stated widths have led to 520 and the glyph belongs at 500, the gap is -20. TJ
      // subtracts its numbers, so 20.00 is written to move the pen back.
      const float gap = pen + g.x_offset - at;
      if (std::abs(gap) > 0.05f) {
        if (open) out += ">";
        // Through fmt: the window runs under the user's locale, and PDF wants a point.
        out += fmt::format(" {:.2f} ", static_cast<double>(-gap));
        open = false;
      }
      if (!open) out += "<";
      open = true;
      std::snprintf(buf, sizeof buf, "%04X", font.glyph_code(g.glyph, g.text));
      out += buf;
      // The viewer moves on by the width stated in the font, while the shaper's advance decides
      // where the next glyph belongs. The two are tracked apart for that reason.
      at = pen + g.x_offset + static_cast<float>(font.stated_width(g.glyph));
      pen += g.advance;
    }
    if (open) out += ">";
    out += "] TJ\n";
  }
  return out;
}

// Writes to the stream it is given and not always to the open page, which lets finish() add
// footers to closed pages. The gray level runs from 0 for black to 1 for white and is set back to
// black at the end.
void PdfBuilder::draw_text(std::string& out, std::string_view text, bool bold, float x, float y, float size,
                           float gray) {
  op(out, {gray}, "g");
  out += "BT\n";
  const std::u32string chars = text::decode_utf8(text);
  // shaped() selects the font for every run, so only the position is set here. Plain text needs
  // one font and a single Tj.
  if (shaper_ && !shaper_->plain(chars, bold)) {
    op(out, {x, y}, "Td");
    out += shaped(chars, bold, size);
    out += "ET\n0 g\n";
    return;
  }
  out += bold ? "/F2 " : "/F1 ";
  op(out, {size}, "Tf");
  op(out, {x, y}, "Td");
  out += encoded(text, bold);
  out += " Tj\nET\n0 g\n";
}

void PdfBuilder::text_at(std::string_view text, bool bold, float x, float y, float size, float gray) {
  draw_text(stream_, text, bold, x, y, size, gray);
}

// Has to use the same width, measure and line height as paragraph(), or what keep() reserves would
// not match what is drawn. Two lines at size 10 take 2 * 10 * 1.45 = 29 points.
float PdfBuilder::paragraph_height(std::string_view text, bool bold, float size) const {
  return static_cast<float>(wrap(text, kTextWidth, measure(size, bold)).size()) * size * 1.45f;
}

void PdfBuilder::paragraph(std::string_view text, bool bold, float size, float gray) {
  const float height = size * 1.45f;
  for (const auto& l : wrap(text, kTextWidth, measure(size, bold))) {
    // Tested for each line, so a long paragraph runs on over the page's end. y_ is the baseline of
    // the last line drawn.
    if (y_ - height < kBottom) new_page();
    y_ -= height;
    text_at(l, bold, kLeft, y_, size, gray);
  }
}

// Only adds to the path. The caller strokes it with S, so that several lines can share one stroke.
void PdfBuilder::line(float x0, float y0, float x1, float y1) {
  op(stream_, {x0, y0}, "m");
  op(stream_, {x1, y1}, "l");
}

void PdfBuilder::rule(float y, float gray) {
  // Gray and line width stay set in the page's stream after this, so other strokes set their own
  // first.
  op(stream_, {gray}, "G");
  op(stream_, {0.5f}, "w");
  line(kLeft, y, kRight, y);
  stream_ += "S\n";
}

namespace {

constexpr float kFactLine = 12;

// A label's or value's lines: its words wrap in the column, and a word too wide for it (a
// file's path) goes on over the next lines: a fact is read whole.
std::vector<std::string> fact_lines(std::string_view text, float width, const Measure& m) { return wrap(text, width, m); }

}  // namespace

void PdfBuilder::facts(const std::vector<std::pair<std::string, std::string>>& items) {
  const auto m = measure(9.5f, false);
  for (const auto& [label, value] : items) {
    const auto labels = fact_lines(label, kFactLabelWidth, m);
    const auto values = fact_lines(value, kFactValueWidth, m);
    // The longer column decides the height. wrap gives at least one line even for an empty text,
    // so `lines - 1` below cannot wrap around.
    const std::size_t lines = std::max(labels.size(), values.size());
    // A fact moves to the next page whole. Three lines need 15 + 2 * 12 = 39 points.
    if (y_ - 15 - static_cast<float>(lines - 1) * kFactLine < kBottom) new_page();
    y_ -= 15;
    for (std::size_t k = 0; k < lines; ++k) {
      const float y = y_ - static_cast<float>(k) * kFactLine;
      if (k < labels.size()) text_at(labels[k], false, kLeft, y, 9.5f, 0.4f);
      if (k < values.size()) text_at(values[k], false, kFactLabelX, y, 9.5f, 0.05f);
    }
    y_ -= static_cast<float>(lines - 1) * kFactLine;
  }
  y_ -= 6;
}

// The text is 24 points narrower than the box, 12 on each side. Two lines give 2 * 14.5 + 14 = 43
// points; notice() wraps with the same width and size.
float PdfBuilder::notice_height(std::string_view text) const {
  return static_cast<float>(wrap(text, kTextWidth - 24, measure(10, true)).size()) * 14.5f + 14;
}

void PdfBuilder::notice(std::string_view text) {
  const float height = notice_height(text);
  keep(height + 12);
  y_ -= 6;
  const float top = y_;
  op(stream_, {1.0f, 0.953f, 0.804f}, "rg");
  op(stream_, {0.847f, 0.569f, 0.086f}, "RG");
  op(stream_, {1.0f}, "w");
  // The rectangle is given by its lower left corner, hence top - height. It is painted before the
  // text, since later painting covers earlier; B fills and outlines it at once.
  op(stream_, {kLeft, top - height, kTextWidth, height}, "re");
  stream_ += "B\n0 g\n";
  float baseline = top - 7;
  for (const auto& l : wrap(text, kTextWidth - 24, measure(10, true))) {
    baseline -= 14.5f;
    text_at(l, true, kLeft + 12, baseline + 3.5f, 10, 0.1f);
  }
  y_ = top - height - 8;
}

namespace {

// A table measured before it is drawn: its columns, its header's lines and each row's cell
// lines and height.
struct TablePlan {
  // Widths include the padding, so the text of a cell wraps at kCellPadding less.
  std::vector<float> left, width;
  std::vector<std::vector<std::string>> header_lines;
  // By row, then column, then line.
  std::vector<std::vector<std::vector<std::string>>> cells;
  std::vector<float> heights;
  float caption = 0, header = kTableLine + 6;
};

// draw_caption in table() moves down by 13 and then 4, together these 17 points.
constexpr float kCaptionHeight = 17;
constexpr float kTableGap = 8;
constexpr float kCellPadding = 6;
constexpr float kHeaderSize = 8.5f;
constexpr float kCellSize = 9;
// A row never splits, so no cell grows beyond what a page holds.
constexpr std::size_t kMostCellLines = 50;

// Columns as wide as their widest word, number or header word, so that none is split.
void plan_columns(TablePlan& plan, const PdfBuilder& b, const Block::Table& table, std::size_t slots) {
  std::vector<std::vector<std::string_view>> rows;
  // The header counts as the first row. The views point into the table's own strings, which
  // outlive this call.
  rows.emplace_back(table.columns.begin(), table.columns.end());
  for (const auto& row : table.rows) rows.emplace_back(row.begin(), row.end());
  const auto header = b.measure(kHeaderSize, true);
  const auto body = b.measure(kCellSize, false);
  const auto needs = column_needs(rows, slots, true, kCellPadding + 0.5f, [&](std::string_view text, bool is_header) {
    return (is_header ? header : body)(text::decode_utf8(text));
  });
  float left = kLeft;
  // Columns stand edge to edge from the left margin: widths of 100 and 150 start at 50 and 150.
  for (float w : fit_columns(needs, kTextWidth)) {
    plan.left.push_back(left);
    plan.width.push_back(w);
    left += w;
  }
}

// The cell's lines: all of them where its words fit the column; a word wider than the
// column is cut, and such a cell keeps three lines, the last ending in "…".
std::vector<std::string> cell_lines(std::string_view text, float width, const Measure& m) {
  auto lines = wrap(text, width, m);
  bool cut_word = false;
  for (const auto word : line_words(text)) cut_word = cut_word || m(text::decode_utf8(word)) > width;
  const std::size_t most = cut_word ? kCellLines : kMostCellLines;
  if (lines.size() > most) {
    lines.resize(most);
    // The mark is added first, and truncate shortens the line only if the two together are too
    // wide.
    lines.back() = report_documents::truncate(lines.back() + std::string(kEllipsis), width, m);
  }
  return lines;
}

TablePlan plan_table(const PdfBuilder& b, const Block::Table& table, bool captioned) {
  // At least one column, so that the code below has a width to work with even without a header.
  const std::size_t slots = std::max<std::size_t>(table.columns.size(), 1);
  TablePlan plan;
  plan.caption = captioned ? kCaptionHeight : 0;
  plan_columns(plan, b, table, slots);
  const auto header = b.measure(kHeaderSize, true);
  std::size_t header_lines = 1;
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    plan.header_lines.push_back(wrap(table.columns[i], plan.width[i] - kCellPadding, header));
    header_lines = std::max(header_lines, plan.header_lines.back().size());
  }
  plan.header = static_cast<float>(header_lines) * kTableLine + 6;
  const auto m = b.measure(kCellSize, false);
  for (const auto& row : table.rows) {
    auto& cells = plan.cells.emplace_back(slots);
    std::size_t most = 0;
    for (std::size_t i = 0; i < slots; ++i) {
      // The header decides the number of columns: a short row is filled up with empty cells, and
      // cells beyond the last column are not shown.
      cells[i] = cell_lines(i < row.size() ? std::string_view(row[i]) : std::string_view(), plan.width[i] - kCellPadding, m);
      most = std::max(most, cells[i].size());
    }
    // An empty cell still counts one line, so no row is lower than 12 + 3 = 15 points. Two lines
    // make 27.
    plan.heights.push_back(static_cast<float>(most) * kTableLine + 3);
  }
  return plan;
}

// What must stand on the page where a table starts: all of a table up to half a page, else
// its caption, header and first three rows.
float table_lead(const TablePlan& plan) {
  float whole = plan.caption + plan.header + kTableGap;
  for (float h : plan.heights) whole += h;
  // Half a page is (792 - 50) / 2 = 371 points. A longer table may start low on a page, as long as
  // its first rows fit there.
  if (whole <= (kPageTop - kBottom) / 2) return whole;
  float lead = plan.caption + plan.header;
  for (std::size_t r = 0; r < plan.heights.size() && r < 3; ++r) lead += plan.heights[r];
  return lead;
}

}  // namespace

void PdfBuilder::table_header(const TableLayout& layout) {
  std::size_t lines = 1;
  for (std::size_t i = 0; i < layout.header.size() && i < layout.left.size(); ++i) {
    const auto& header = layout.header[i];
    lines = std::max(lines, header.size());
    for (std::size_t k = 0; k < header.size(); ++k)
      text_at(header[k], true, layout.left[i], y_ - kTableLine - 2 - static_cast<float>(k) * kTableLine, kHeaderSize, 0.35f);
  }
  // Together with the 4 points below the rule this uses up plan.header: 14 + 4 = 18 for one line,
  // 30 for two.
  y_ -= kTableLine + 2 + static_cast<float>(lines - 1) * kTableLine;
  rule(y_ - 4, 0.75f);
  y_ -= 4;
}

void PdfBuilder::table(const Block::Table& table, const std::optional<Caption>& caption) {
  // The whole table is measured before anything is drawn, because keep() needs its lead and each
  // row's height has to be known before its page break.
  const TablePlan plan = plan_table(*this, table, caption.has_value());
  const TableLayout layout{plan.left, plan.width, plan.header_lines};
  keep(table_lead(plan));
  const auto draw_caption = [&](bool continued) {
    if (!caption) return;
    y_ -= kCaptionHeight - 4;
    const std::string text = continued ? caption->label() + " (continued)" : caption->full();
    text_at(report_documents::truncate(text, kTextWidth, measure(9, true)), true, kLeft, y_, 9, 0.15f);
    y_ -= 4;
  };
  draw_caption(false);
  table_header(layout);
  for (std::size_t r = 0; r < plan.cells.size(); ++r) {
    const float height = plan.heights[r];
    // Rows stay whole. On the new page the caption returns as its label with "(continued)",
    // followed by the header, so each page can be read alone.
    if (y_ - height < kBottom) {
      new_page();
      draw_caption(true);
      table_header(layout);
    }
    const float top = y_;
    const auto& cells = plan.cells[r];
    for (std::size_t i = 0; i < cells.size(); ++i)
      for (std::size_t k = 0; k < cells[i].size(); ++k)
        text_at(cells[i][k], false, layout.left[i], top - static_cast<float>(k + 1) * kTableLine, kCellSize, 0.1f);
    y_ = top - height;
    rule(y_ + 1, 0.9f);
  }
  y_ -= kTableGap;
}

// 40 + 210 + 34 + 34 = 318 points. chart() uses 276 of them down to below the x axis title; the
// other 42 are for the two captions and the gap after them.
float PdfBuilder::chart_height() { return 40 + kPagePlotHeight + 34 + 34; }

void PdfBuilder::chart(const Chart& chart, const Caption& caption) {
  // The legend, axes, their titles and the caption stay together on one page.
  keep(chart_height());
  y_ -= 14;
  text_at(report_documents::truncate(chart.legend(), kTextWidth, measure(8.5f, false)), false, kLeft, y_, 8.5f, 0.35f);
  y_ -= 14;
  text_at(report_documents::truncate(chart.y_label(), kTextWidth, measure(8, false)), false, kLeft, y_, 8, 0.25f);
  const float top = y_ - 8;
  const float bottom = top - kPagePlotHeight;

  // Grid lines and labels at the round values of each axis.
  op(stream_, {0.85f}, "G");
  op(stream_, {0.5f}, "w");
  const auto y_ticks = chart.y_ticks();
  for (const auto& t : y_ticks) {
    // A tick's place is a share of the axis: 0.5 lies 105 points above the bottom of the plot.
    const float gy = bottom + kPagePlotHeight * t.at;
    line(kPagePlotLeft, gy, kRight, gy);
    stream_ += "S\n";
  }
  const auto x_ticks = chart.x_ticks();
  for (const auto& t : x_ticks) {
    const float gx = kPagePlotLeft + kPagePlotWidth * t.at;
    line(gx, bottom, gx, bottom - 3);
    stream_ += "S\n";
  }
  op(stream_, {0.45f}, "G");
  line(kPagePlotLeft, bottom, kRight, bottom);
  line(kPagePlotLeft, bottom, kPagePlotLeft, top);
  stream_ += "S\n";
  for (const auto& t : y_ticks) {
    const float w = width(t.label, 7.5f, false);
    // Labels end 4 points left of the axis, so their own width is taken off.
    text_at(t.label, false, kPagePlotLeft - 4 - w, bottom + kPagePlotHeight * t.at - 2.5f, 7.5f, 0.35f);
  }
  for (const auto& t : x_ticks) {
    const float w = width(t.label, 7.5f, false);
    // Centred under the tick but kept within the margins: a label 30 wide at the right end would
    // start at 530 and is moved to 515. The label has to be narrower than the text width, or the
    // limits would cross.
    const float x = std::clamp(kPagePlotLeft + kPagePlotWidth * t.at - w / 2, kLeft, kRight - w);
    text_at(t.label, false, x, bottom - 11, 7.5f, 0.35f);
  }

  const auto segments = chart.segments();
  const auto px = [](float u) { return kPagePlotLeft + u * kPagePlotWidth; };
  const auto py = [&](float v) { return bottom + v * kPagePlotHeight; };
  // Each series becomes one path in its own colour, stroked once after all its segments.
  for (std::size_t k = 0; k < chart.colours().size(); ++k) {
    const Colour c = chart.colours()[k];
    op(stream_, {static_cast<float>(c.r) / 255.0f, static_cast<float>(c.g) / 255.0f, static_cast<float>(c.b) / 255.0f},
       "RG");
    op(stream_, {1.2f}, "w");
    bool any = false;
    for (const auto& s : segments) {
      if (s.series != k) continue;
      line(px(s.x0), py(s.y0), px(s.x1), py(s.y1));
      any = true;
    }
    // A series without segments has no path, so nothing is stroked.
    if (any) stream_ += "S\n";
  }
  const float title_width = width(chart.x_label(), 8, false);
  text_at(chart.x_label(), false, kPagePlotLeft + (kPagePlotWidth - title_width) / 2, bottom - 24, 8, 0.25f);
  y_ = bottom - 30;
  paragraph(caption.full(), true, 9.5f, 0.1f);
  paragraph(chart.caption(), false, 8.5f, 0.35f);
  y_ -= 8;
}

// The last call on a builder: it closes the open page and gives up all pages.
std::string PdfBuilder::finish(std::string_view title, std::string_view footer) {
  close_page();
  // The footer of each page, now that their number is known.
  const auto count = std::to_string(pages_.size());
  for (std::size_t n = 0; n < pages_.size(); ++n) {
    std::string& out = pages_[n].stream;
    op(out, {0.8f}, "G");
    op(out, {0.5f}, "w");
    op(out, {kLeft, kFooterY + 10}, "m");
    op(out, {kRight, kFooterY + 10}, "l");
    out += "S\n";
    const std::string number = "Page " + std::to_string(n + 1) + " of " + count;
    const float number_width = width(number, 8, false);
    if (!footer.empty()) {
      // The footer is cut so that at least 20 points stay free before the page number.
      const auto text = report_documents::truncate(footer, kTextWidth - number_width - 20, measure(8, false));
      draw_text(out, text, false, kLeft, kFooterY, 8, 0.4f);
    }
    draw_text(out, number, false, kRight - number_width, kFooterY, 8, 0.4f);
  }

  ObjectWriter w;
  // Asked only after the footers are drawn, since they can be the first text to need the fallback
  // font.
  const bool uses_fallback = fallback_ && fallback_->used();
  const std::string kids = text::join(pages_, " ", [](const auto& p) { return std::to_string(p.object) + " 0 R"; });
  // Numbers 1 to 6 are fixed: catalog, page tree, regular and bold font, document information and
  // fallback font. The numbers given to pages have to lie beyond them.
  w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages_.size()) + " >>");
  if (fonts_) {
    // The composite fonts' own objects follow the pages.
    std::int32_t next = next_object_ + 1;
    // The six capital letters mark a font as a subset in PDF, and they differ so that the subsets
    // are told apart.
    for (auto [number, subset, tag] : {std::tuple{3, regular_.get(), "TVAAAA"}, std::tuple{4, bold_.get(), "TVAAAB"},
                                       std::tuple{6, fallback_.get(), "TVAAAC"}}) {
      if (number == 6 && !uses_fallback) continue;
      for (const auto& o : subset->objects(number, next, tag)) {
        if (o.stream) w.stream(o.number, o.body, o.extra);
        else w.object(o.number, o.body);
      }
      // Each font has four numbers set aside for its further objects, starting at `next`.
      next += 4;
    }
  } else {
    // Helvetica is one of PDF's standard fonts and needs no font file here. The encoding has to
    // match the win_ansi bytes written by encoded().
    w.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    w.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
  }
  w.object(5, "<< /Title " + text_string(title) + " >>");
  for (const auto& p : pages_) {
    // /F3 is named only when object 6 was written; otherwise it would refer to nothing.
    w.object(p.object, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " +
                           std::to_string(p.content) +
                           " 0 R /Resources << /Font << /F1 3 0 R /F2 4 0 R" + (uses_fallback ? " /F3 6 0 R" : "") +
                           " >> >> >>");
    w.stream(p.content, p.stream);
  }
  pages_.clear();
  return std::move(w).finish();
}

namespace {

constexpr float kHeadingSize = 14;
constexpr float kSubheadingSize = 11.5f;

// How much of a block must stand on the page under the heading before it: two lines of a
// text, three facts, a table's lead, a whole chart or notice.
float lead_height(const PdfBuilder& b, const Block& block) {
  struct Visitor {
    const PdfBuilder& b;
    // 29 points are two lines at size 10, and the 24.7 of a note are two lines at size 8.5,
    // rounded up. The 4 is the gap that BlockLayout leaves after either.
    float operator()(const Block::Text& t) const { return std::min(b.paragraph_height(t.text, false, 10), 29.0f) + 4; }
    float operator()(const Block::Note& n) const { return std::min(b.paragraph_height(n.text, false, 8.5f), 24.7f) + 4; }
    float operator()(const Block::Facts& f) const { return 15.0f * static_cast<float>(std::min<std::size_t>(f.items.size(), 3)); }
    float operator()(const Block::Table& t) const {
      // BlockLayout draws nothing for a table without cells, so it needs no room.
      return has_cells(t) ? table_lead(plan_table(b, t, true)) : 0;
    }
    float operator()(const Chart&) const { return PdfBuilder::chart_height(); }
    // The 29 stands for two lines of text after the subheading.
    float operator()(const Block::Heading& h) const { return 10 + b.paragraph_height(h.text, true, kSubheadingSize) + 29; }
    float operator()(const Block::Notice& n) const { return b.notice_height(n.text) + 12; }
  };
  return std::visit(Visitor{b}, block.content);
}

// What must stand on one page from block `k` on: a subheading with what follows it, a
// lead-in text (up to a quarter page) with its table's or chart's start, else the block's
// own lead.
float keep_height(const PdfBuilder& b, const std::vector<Block>& blocks, std::size_t k) {
  // Ends the recursion when a subheading is the last block. Subheadings in a row add up, so all of
  // them stay with the first other block.
  if (k >= blocks.size()) return 0;
  if (const auto* h = std::get_if<Block::Heading>(&blocks[k].content))
    return 10 + b.paragraph_height(h->text, true, kSubheadingSize) + 3 + keep_height(b, blocks, k + 1);
  if (leads_in(blocks, k)) {
    // Relies on leads_in being true only for a Text that has a block after it: std::get throws on
    // another kind, and blocks[k + 1] is not checked.
    const float text = b.paragraph_height(std::get<Block::Text>(blocks[k].content).text, false, 10) + 4;
    // A quarter page is 742 / 4 = 185.5 points. A longer lead-in is treated as any other text and
    // may be parted from its table or chart.
    if (text <= (kPageTop - kBottom) / 4) return text + lead_height(b, blocks[k + 1]);
  }
  return lead_height(b, blocks[k]);
}

// Draws one block at the cursor. Its gaps have to match those counted in lead_height and
// keep_height. Captions are asked for here and not while measuring, so a block that is measured
// several times is captioned once.
struct BlockLayout {
  PdfBuilder& b;
  Captions& captions;
  const Section& section;
  void operator()(const Block::Text& t) const {
    b.paragraph(t.text, false, 10, 0.15f);
    b.move_down(4);
  }
  void operator()(const Block::Note& n) const {
    b.paragraph(n.text, false, 8.5f, 0.45f);
    b.move_down(4);
  }
  void operator()(const Block::Facts& f) const { b.facts(f.items); }
  void operator()(const Block::Table& t) const {
    if (has_cells(t)) b.table(t, captions.table(t, section));
  }
  void operator()(const Chart& c) const { b.chart(c, captions.figure(c)); }
  void operator()(const Block::Heading& h) const {
    b.move_down(10);
    b.paragraph(h.text, true, kSubheadingSize, 0.05f);
    b.move_down(3);
  }
  void operator()(const Block::Notice& n) const { b.notice(n.text); }
};

}  // namespace

std::string pdf(const Document& document) { return pdf(document, detail::installed_fonts()); }

std::string pdf(const Document& document, const detail::FontPair* fonts) {
  PdfBuilder b(fonts);
  b.paragraph(document.title, true, 22, 0.05f);
  b.move_down(2);
  // An empty subtitle still takes up one line, since wrap gives one for an empty text.
  b.paragraph(document.subtitle, false, 10, 0.4f);
  b.move_down(8);
  b.rule(b.y(), 0.8f);
  if (!document.notice.empty()) {
    b.move_down(4);
    b.notice(document.notice);
  }
  // One object serves the whole report, so it sees tables and charts of all sections in the order
  // they are drawn.
  Captions captions;
  for (const auto& section : document.sections) {
    // A heading never ends a page: it goes with the start of what follows it.
    const float heading = 14 + b.paragraph_height(section.heading, true, kHeadingSize) + 4;
    // Called before anything moves, and `heading` already counts the gaps of 14 and 4 made below.
    // A section without blocks needs room for its heading only.
    b.keep(heading + keep_height(b, section.blocks, 0));
    b.move_down(14);
    b.paragraph(section.heading, true, kHeadingSize, 0.05f);
    b.move_down(4);
    for (std::size_t k = 0; k < section.blocks.size(); ++k) {
      const auto& block = section.blocks[k];
      // A subheading or lead-in never ends a page: it goes with the start of what follows it.
      if (std::holds_alternative<Block::Heading>(block.content) || leads_in(section.blocks, k))
        b.keep(keep_height(b, section.blocks, k));
      // The block's own page breaks still apply while it is drawn, as keep() secured only its
      // start.
      std::visit(BlockLayout{b, captions, section}, block.content);
    }
  }
  return b.finish(document.title, document.footer);
}

}  // namespace tolvane::report_documents
