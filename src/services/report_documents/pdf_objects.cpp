#include "services/report_documents/pdf_objects.hpp"

#include "services/project_store/project_store.hpp"
#include "services/report_documents/pdf.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <fmt/format.h>

namespace tolvane::report_documents {

namespace detail {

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
  const auto chars = text::decode_utf8(utf8);
  if (std::all_of(chars.begin(), chars.end(), [](char32_t c) { return c >= 0x20 && c < 0x7F; })) {
    std::string out;
    append_literal(out, utf8);
    return out;
  }
  std::string out = "<FEFF";
  const auto unit = [&](unsigned u) {
    out += fmt::format("{:04X}", u & 0xFFFF);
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

ObjectWriter::ObjectWriter() { out_ = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"; }

void ObjectWriter::object(std::int32_t number, std::string_view body) {
  offsets_.push_back({number, out_.size()});
  out_ += std::to_string(number) + " 0 obj\n";
  out_ += body;
  out_ += "\nendobj\n";
}
void ObjectWriter::stream(std::int32_t number, std::string_view data, std::string_view extra) {
  offsets_.push_back({number, out_.size()});
  out_ += std::to_string(number) + " 0 obj\n<< /Length " + std::to_string(data.size());
  if (!extra.empty()) out_ += " " + std::string(extra);
  out_ += " >>\nstream\n";
  out_ += data;
  out_ += "\nendstream\nendobj\n";
}

std::string ObjectWriter::finish() && {
  std::int32_t size = 0;
  for (const auto& [number, offset] : offsets_) size = std::max(size, number + 1);
  std::vector<std::optional<std::size_t>> at(static_cast<std::size_t>(size));
  for (const auto& [number, offset] : offsets_) at[static_cast<std::size_t>(number)] = offset;
  std::vector<std::size_t> free{0};
  for (std::size_t k = 1; k < at.size(); ++k)
    if (!at[k]) free.push_back(k);
  const std::size_t xref = out_.size();
  out_ += "xref\n0 " + std::to_string(size) + "\n";
  std::size_t next_free = 1;
  for (std::size_t k = 0; k < at.size(); ++k) {
    if (at[k]) {
      out_ += fmt::format("{:010} 00000 n \n", *at[k]);
    } else {
      const std::size_t next = next_free < free.size() ? free[next_free++] : 0;
      out_ += fmt::format("{:010} {:05} f \n", next, k == 0 ? 65535 : 0);
    }
  }
  out_ += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R /Info 5 0 R >>\nstartxref\n" +
          std::to_string(xref) + "\n%%EOF\n";
  return std::move(out_);
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool is_invisible(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF ||
         is_control(c) || c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace detail

namespace {

using detail::is_invisible;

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
  const std::string ascii = project_store::ascii_transliteration(text::encode_utf8(std::u32string_view(&c, 1)));
  const bool plain = !ascii.empty() && std::all_of(ascii.begin(), ascii.end(), [](char b) {
    return static_cast<unsigned char>(b) >= 0x20 && static_cast<unsigned char>(b) < 0x7F;
  });
  out += plain ? ascii : std::string("?");
}

}  // namespace

std::string win_ansi(std::string_view text) {
  std::string out;
  for (char32_t c : text::decode_utf8(text)) append_win_ansi(out, c);
  return out;
}

}  // namespace tolvane::report_documents
