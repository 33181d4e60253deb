#include "services/report_documents/pdf.hpp"

#include "services/project_store/project_store.hpp"
#include "core/text.hpp"
#include "services/report_documents/unicode_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

namespace tolvane::report_documents {

namespace {

constexpr float kLeft = 50;
constexpr float kRight = 545;
constexpr float kTextWidth = 495;
constexpr float kBottom = 50;
constexpr float kFirstPageTop = 782;
constexpr float kPageTop = 792;
constexpr std::string_view kEllipsis = "\u2026";

// Label and value columns of a facts row: 39 and 62 characters.
constexpr float kFactLabelX = 248;
constexpr float kFactLabelWidth = 168;
constexpr float kFactValueWidth = 267;

constexpr float kTableLine = 12;
constexpr std::size_t kCellLines = 3;

constexpr float kPagePlotLeft = 84;
constexpr float kPagePlotWidth = 461;
constexpr float kPagePlotHeight = 210;

// Width in points to a character count, as the text measure has it: the whole part, 0 for
// a negative or non-number result, the largest count on overflow, and at least `least`.
std::size_t char_limit(float chars, std::size_t least) {
  std::size_t limit = 0;
  if (chars >= static_cast<float>(std::numeric_limits<std::size_t>::max()))
    limit = std::numeric_limits<std::size_t>::max();
  else if (chars > 0)  // false for NaN
    limit = static_cast<std::size_t>(chars);
  return std::max(limit, least);
}

// Operands as the shortest text that reads back as the same 32-bit float, never with an
// exponent (which content streams do not take).
void append_number(std::string& out, float v) {
  if (!std::isfinite(v) || v == 0) {
    out += '0';
    return;
  }
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ec == std::errc() ? static_cast<std::size_t>(r.ptr - buf) : 0);
}

// A literal string of bytes, its delimiters and line breaks escaped.
void append_literal(std::string& out, std::string_view bytes) {
  out += '(';
  for (char c : bytes) {
    switch (c) {
      case '(':
      case ')':
      case '\\': out += '\\', out += c; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  out += ')';
}

// A text string for the document information: literal when plain printable ASCII, else
// UTF-16BE with its byte-order mark, in hexadecimal.
std::string text_string(std::string_view utf8) {
  const auto chars = detail::decode_utf8(utf8);
  if (std::all_of(chars.begin(), chars.end(), [](char32_t c) { return c >= 0x20 && c < 0x7F; })) {
    std::string out;
    append_literal(out, utf8);
    return out;
  }
  std::string out = "<FEFF";
  const auto unit = [&](unsigned u) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", u & 0xFFFF);
    out += buf;
  };
  for (char32_t c : chars) {
    if (c >= 0x10000) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out + ">";
}

void op(std::string& out, std::initializer_list<float> operands, std::string_view name) {
  for (float v : operands) {
    append_number(out, v);
    out += ' ';
  }
  out += name;
  out += '\n';
}

// The file's objects in writing order, with the byte offset of each.
class ObjectWriter {
 public:
  ObjectWriter() { out_ = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"; }

  void object(std::int32_t number, std::string_view body) {
    offsets_.push_back({number, out_.size()});
    out_ += std::to_string(number) + " 0 obj\n";
    out_ += body;
    out_ += "\nendobj\n";
  }
  void stream(std::int32_t number, std::string_view data) {
    offsets_.push_back({number, out_.size()});
    out_ += std::to_string(number) + " 0 obj\n<< /Length " + std::to_string(data.size()) + " >>\nstream\n";
    out_ += data;
    out_ += "\nendstream\nendobj\n";
  }

  // The cross-reference table (numbers never written are free, in one chain) and trailer.
  std::string finish() && {
    std::int32_t size = 0;
    for (const auto& [number, offset] : offsets_) size = std::max(size, number + 1);
    std::vector<std::optional<std::size_t>> at(static_cast<std::size_t>(size));
    for (const auto& [number, offset] : offsets_) at[static_cast<std::size_t>(number)] = offset;
    std::vector<std::size_t> free{0};
    for (std::size_t k = 1; k < at.size(); ++k)
      if (!at[k]) free.push_back(k);
    const std::size_t xref = out_.size();
    out_ += "xref\n0 " + std::to_string(size) + "\n";
    char entry[32];
    std::size_t next_free = 1;
    for (std::size_t k = 0; k < at.size(); ++k) {
      if (at[k]) {
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", *at[k]);
      } else {
        const std::size_t next = next_free < free.size() ? free[next_free++] : 0;
        std::snprintf(entry, sizeof entry, "%010zu %05d f \n", next, k == 0 ? 65535 : 0);
      }
      out_ += entry;
    }
    out_ += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R /Info 5 0 R >>\nstartxref\n" +
            std::to_string(xref) + "\n%%EOF\n";
    return std::move(out_);
  }

 private:
  std::string out_;
  std::vector<std::pair<std::int32_t, std::size_t>> offsets_;
};

std::size_t char_count(std::string_view text) { return detail::decode_utf8(text).size(); }

}  // namespace

std::vector<std::string> wrap(std::string_view text, float size, float width) {
  const std::size_t limit = char_limit(width / (size * 0.5f), 8);
  const std::u32string chars = detail::decode_utf8(text);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(chars.find(U'\n', start), chars.size());
    std::u32string current;
    std::size_t i = start;
    while (i < end) {
      while (i < end && text::is_white_space(chars[i])) ++i;
      const std::size_t word_start = i;
      while (i < end && !text::is_white_space(chars[i])) ++i;
      if (i == word_start) continue;
      const std::u32string_view word(chars.data() + word_start, i - word_start);
      if (!current.empty() && current.size() + 1 + word.size() > limit) {
        lines.push_back(detail::encode_utf8(current));
        current.clear();
      } else if (!current.empty()) {
        current += U' ';
      }
      current += word;
      while (current.size() > limit) {
        lines.push_back(detail::encode_utf8(std::u32string_view(current).substr(0, limit)));
        current.erase(0, limit);
      }
    }
    lines.push_back(detail::encode_utf8(current));
    if (end == chars.size()) break;
    start = end + 1;
  }
  return lines;
}

std::string truncate(std::string_view text, float width) {
  const std::size_t limit = char_limit(width / 4.25f, 3);
  const std::u32string chars = detail::decode_utf8(text);
  if (chars.size() <= limit) return std::string(text);
  return detail::encode_utf8(std::u32string_view(chars).substr(0, limit - 1)) + std::string(kEllipsis);
}

namespace {

// The characters of WinAnsiEncoding's 0x80..0x9F row, by their byte; the euro sign at 0x80
// is left out, as the standard Helvetica has no glyph for it.
constexpr std::array<char32_t, 32> kWinAnsiHigh{
    0,      0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Characters WinAnsi lacks, written as the plain text a reader takes for them.
struct PlainEquivalent {
  char32_t c;
  std::string_view text;
};
constexpr std::array<PlainEquivalent, 40> kPlainText{{
    {0x2010, "-"},      {0x2011, "-"},      {0x2012, "\x96"},   {0x2015, "\x97"},   {0x2212, "-"},
    {0x2043, "-"},      {0x2002, " "},      {0x2003, " "},       {0x2004, " "},       {0x2005, " "},
    {0x2006, " "},      {0x2007, " "},      {0x2008, " "},       {0x2009, " "},       {0x200A, " "},
    {0x202F, "\xA0"},  {0x205F, " "},      {0x3000, " "},       {0x2264, "<="},      {0x2265, ">="},
    {0x2260, "!="},     {0x2248, "~"},      {0x2243, "~"},       {0x223C, "~"},       {0x2219, "\xB7"},
    {0x22C5, "\xB7"},  {0x2215, "/"},      {0x2032, "'"},       {0x2033, "\""},     {0x2190, "<-"},
    {0x2192, "->"},     {0x2194, "<->"},    {0x21D2, "=>"},      {0x221E, "inf"},     {0x2116, "No."},
    {0x2044, "/"},      {0x2796, "-"},      {0xFE63, "-"},       {0x20AC, "EUR"},
    {0x03BC, "\xB5"},
}};

std::optional<char> win_ansi_byte(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c < 0x100)) return static_cast<char>(c);
  for (std::size_t i = 0; i < kWinAnsiHigh.size(); ++i)
    if (kWinAnsiHigh[i] != 0 && kWinAnsiHigh[i] == c) return static_cast<char>(0x80 + i);
  return std::nullopt;
}

// Marks that only decorate the letter before them, and characters that show nothing.
bool is_invisible(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF;
}

// Super- and subscript digits and signs as plain ones (kept where WinAnsi has ¹ ² ³).
std::optional<char> plain_script(char32_t c) {
  if (c == 0x2070) return '0';
  if (c >= 0x2074 && c <= 0x2079) return static_cast<char>('4' + (c - 0x2074));
  if (c >= 0x2080 && c <= 0x2089) return static_cast<char>('0' + (c - 0x2080));
  if (c == 0x207A || c == 0x208A) return '+';
  if (c == 0x207B || c == 0x208B) return '-';
  return std::nullopt;
}

void append_win_ansi(std::string& out, char32_t c) {
  if (auto byte = win_ansi_byte(c)) {
    out += *byte;
    return;
  }
  if (is_invisible(c)) return;
  for (const auto& p : kPlainText)
    if (p.c == c) {
      out += p.text;
      return;
    }
  if (auto digit = plain_script(c)) {
    out += *digit;
    return;
  }
  // Accented letters beyond Latin-1 and Greek or Cyrillic ones, in ASCII letters; the
  // letters of other scripts have no plain equivalent.
  const bool alphabetic = (c >= 0x0100 && c < 0x0530) || (c >= 0x1E00 && c < 0x1F00);
  if (!alphabetic) {
    out += '?';
    return;
  }
  const std::string ascii = project_store::ascii_transliteration(detail::encode_utf8(std::u32string_view(&c, 1)));
  const bool plain = !ascii.empty() && std::all_of(ascii.begin(), ascii.end(), [](char b) {
    return static_cast<unsigned char>(b) >= 0x20 && static_cast<unsigned char>(b) < 0x7F;
  });
  out += plain ? ascii : std::string("?");
}

}  // namespace

std::string win_ansi(std::string_view text) {
  std::string out;
  for (char32_t c : detail::decode_utf8(text)) append_win_ansi(out, c);
  return out;
}

PdfBuilder::PdfBuilder() : y_(kFirstPageTop) {}

void PdfBuilder::close_page() {
  pages_.push_back({next_object_ + 1, next_object_ + 2, std::move(stream_)});
  next_object_ += 2;
  stream_.clear();
}

void PdfBuilder::new_page() {
  close_page();
  y_ = kPageTop;
}

void PdfBuilder::text_at(std::string_view text, bool bold, float x, float y, float size, float gray) {
  op(stream_, {gray}, "g");
  stream_ += "BT\n";
  stream_ += bold ? "/F2 " : "/F1 ";
  op(stream_, {size}, "Tf");
  op(stream_, {x, y}, "Td");
  append_literal(stream_, win_ansi(text));
  stream_ += " Tj\nET\n0 g\n";
}

void PdfBuilder::paragraph(std::string_view text, bool bold, float size, float gray) {
  const float height = size * 1.45f;
  for (const auto& l : wrap(text, size, kTextWidth)) {
    if (y_ - height < kBottom) new_page();
    y_ -= height;
    text_at(l, bold, kLeft, y_, size, gray);
  }
}

void PdfBuilder::line(float x0, float y0, float x1, float y1) {
  op(stream_, {x0, y0}, "m");
  op(stream_, {x1, y1}, "l");
}

void PdfBuilder::rule(float y, float gray) {
  op(stream_, {gray}, "G");
  op(stream_, {0.5f}, "w");
  line(kLeft, y, kRight, y);
  stream_ += "S\n";
}

void PdfBuilder::facts(const std::vector<std::pair<std::string, std::string>>& items) {
  for (const auto& [label, value] : items) {
    if (y_ - 15 < kBottom) new_page();
    y_ -= 15;
    text_at(truncate(label, kFactLabelWidth), false, kLeft, y_, 9.5f, 0.4f);
    text_at(truncate(value, kFactValueWidth), false, kFactLabelX, y_, 9.5f, 0.05f);
  }
  y_ -= 6;
}

void PdfBuilder::table_header(const std::vector<std::string>& columns, const TableLayout& layout) {
  if (y_ - 3 * kTableLine < kBottom) new_page();
  y_ -= kTableLine + 2;
  for (std::size_t i = 0; i < columns.size() && i < layout.left.size(); ++i)
    text_at(truncate(columns[i], layout.width[i] - 6), true, layout.left[i], y_, 8.5f, 0.35f);
  rule(y_ - 4, 0.75f);
  y_ -= 4;
}

void PdfBuilder::table(const std::vector<std::string>& columns, const std::vector<std::vector<std::string>>& rows) {
  const std::size_t slots = std::max<std::size_t>(columns.size(), 1);
  std::vector<std::size_t> weights(slots, 0);
  for (std::size_t i = 0; i < slots; ++i) {
    if (i < columns.size()) weights[i] = char_count(columns[i]);
    for (const auto& row : rows)
      if (i < row.size()) weights[i] = std::max(weights[i], char_count(row[i]));
    weights[i] = std::clamp<std::size_t>(weights[i], 4, 60);
  }
  float total = 0;
  for (std::size_t w : weights) total += static_cast<float>(w);
  TableLayout layout;
  float left = kLeft;
  for (std::size_t w : weights) {
    layout.left.push_back(left);
    layout.width.push_back(static_cast<float>(w) * kTextWidth / total);
    left += layout.width.back();
  }

  table_header(columns, layout);
  std::vector<std::vector<std::string>> cells(slots);
  for (const auto& row : rows) {
    std::size_t most = 0;
    for (std::size_t i = 0; i < slots; ++i) {
      cells[i] = wrap(i < row.size() ? std::string_view(row[i]) : std::string_view(), 9, layout.width[i] - 6);
      if (cells[i].size() > kCellLines) {
        cells[i].resize(kCellLines);
        cells[i].back() += kEllipsis;
      }
      most = std::max(most, cells[i].size());
    }
    const float height = static_cast<float>(most) * kTableLine + 3;
    if (y_ - height < kBottom) {
      new_page();
      table_header(columns, layout);
    }
    const float top = y_;
    for (std::size_t i = 0; i < slots; ++i)
      for (std::size_t k = 0; k < cells[i].size(); ++k)
        text_at(cells[i][k], false, layout.left[i], top - static_cast<float>(k + 1) * kTableLine, 9, 0.1f);
    y_ = top - height;
    rule(y_ + 1, 0.9f);
  }
  y_ -= 8;
}

void PdfBuilder::chart(const Chart& chart) {
  // The title, legend, axes and their titles stay together on one page.
  if (y_ - 300 < kBottom) new_page();
  y_ -= 18;
  text_at(chart.title(), true, kLeft, y_, 10.5f, 0.1f);
  y_ -= 14;
  text_at(truncate(chart.legend(), kTextWidth), false, kLeft, y_, 8.5f, 0.35f);
  y_ -= 14;
  text_at(truncate(chart.y_label(), kTextWidth), false, kLeft, y_, 8, 0.25f);
  const float top = y_ - 8;
  const float bottom = top - kPagePlotHeight;

  // Grid lines and labels at the round values of each axis.
  op(stream_, {0.85f}, "G");
  op(stream_, {0.5f}, "w");
  const auto y_ticks = chart.y_ticks();
  for (const auto& t : y_ticks) {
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
    const float width = static_cast<float>(char_count(t.label)) * 3.75f;
    text_at(t.label, false, kPagePlotLeft - 4 - width, bottom + kPagePlotHeight * t.at - 2.5f, 7.5f, 0.35f);
  }
  for (const auto& t : x_ticks) {
    const float width = static_cast<float>(char_count(t.label)) * 3.75f;
    const float x = std::clamp(kPagePlotLeft + kPagePlotWidth * t.at - width / 2, kLeft, kRight - width);
    text_at(t.label, false, x, bottom - 11, 7.5f, 0.35f);
  }

  const auto segments = chart.segments();
  const auto px = [](float u) { return kPagePlotLeft + u * kPagePlotWidth; };
  const auto py = [&](float v) { return bottom + v * kPagePlotHeight; };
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
    if (any) stream_ += "S\n";
  }
  const float title_width = static_cast<float>(char_count(chart.x_label())) * 4.0f;
  text_at(chart.x_label(), false, kPagePlotLeft + (kPagePlotWidth - title_width) / 2, bottom - 24, 8, 0.25f);
  y_ = bottom - 34;
}

std::string PdfBuilder::finish(std::string_view title) {
  close_page();
  ObjectWriter w;
  const std::string kids = text::join(pages_, " ", [](const auto& p) { return std::to_string(p.object) + " 0 R"; });
  w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages_.size()) + " >>");
  w.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  w.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
  w.object(5, "<< /Title " + text_string(title) + " >>");
  for (const auto& p : pages_) {
    w.object(p.object, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " +
                           std::to_string(p.content) +
                           " 0 R /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> >>");
    w.stream(p.content, p.stream);
  }
  pages_.clear();
  return std::move(w).finish();
}

namespace {

struct BlockLayout {
  PdfBuilder& b;
  void operator()(const Block::Text& t) const {
    b.paragraph(t.text, false, 10, 0.15f);
    b.move_down(4);
  }
  void operator()(const Block::Note& n) const {
    b.paragraph(n.text, false, 8.5f, 0.45f);
    b.move_down(4);
  }
  void operator()(const Block::Facts& f) const { b.facts(f.items); }
  void operator()(const Block::Table& t) const { b.table(t.columns, t.rows); }
  void operator()(const Chart& c) const { b.chart(c); }
};

}  // namespace

std::string pdf(const Document& document) {
  PdfBuilder b;
  b.paragraph(document.title, true, 22, 0.05f);
  b.move_down(2);
  b.paragraph(document.subtitle, false, 10, 0.4f);
  b.move_down(8);
  b.rule(b.y(), 0.8f);
  for (const auto& section : document.sections) {
    if (b.y() - 60 < kBottom) b.new_page();
    b.move_down(14);
    b.paragraph(section.heading, true, 14, 0.05f);
    b.move_down(4);
    for (const auto& block : section.blocks) std::visit(BlockLayout{b}, block.content);
  }
  return b.finish(document.title);
}

}  // namespace tolvane::report_documents
