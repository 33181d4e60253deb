/*
 * Splits, trims, compares and decodes text as bytes, with Unicode rules for white space and ASCII
 * rules for case. Trimmed text, words, pieces and lines are views into the caller's text, which
 * must outlive them. The line functions share without_ending_cr, so they agree on where a line
 * stops and its ending begins. EndedLines copies what split_ended_lines finds, so its lines can be
 * edited and written back after the source text is gone.
 */
#include "core/text.hpp"

#include <algorithm>
#include <cstdint>

namespace tolvane::text {

namespace {

// Bytes outside a to z, those of UTF-8 sequences included, come back unchanged, so accented
// letters match only in the same case.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode_bytes(std::string_view in, bool plus_is_space) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    // Both digits must lie inside the text, so "%4" at its end stays as it is; "%41" gives 4 * 16
    // + 1 = 65, an "A".
    if (c == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 && hex_value(in[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
      // With the loop's own step this passes all three bytes, so a decoded "%" is never read as
      // the start of another code.
      i += 2;
    } else {
      out.push_back(c == '+' && plus_is_space ? ' ' : c);
    }
  }
  return out;
}

std::string to_upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

bool istarts_with_ascii(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals_ascii(s.substr(0, prefix.size()), prefix);
}

bool icontains_ascii(std::string_view haystack, std::string_view needle) {
  // Must come before front(), which needs a character to read.
  if (needle.empty()) return true;
  const char first = upper(needle.front());
  // Written as a sum because haystack.size() - needle.size() would wrap for a needle longer than
  // the haystack. The first character is compared alone to skip most full comparisons.
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i)
    if (upper(haystack[i]) == first && iequals_ascii(haystack.substr(i, needle.size()), needle)) return true;
  return false;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::size_t non_ascii_whitespace_length(std::string_view s, std::size_t pos) {
  // Reads past the end as 0, which matches no byte tested below, so a sequence cut off by the
  // text's end counts as no white space.
  auto b = [&](std::size_t k) { return pos + k < s.size() ? static_cast<unsigned char>(s[pos + k]) : 0u; };
  const unsigned c = b(0);
  if (c == 0xC2) return (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;  // U+0085, U+00A0
  if (c == 0xE1) return (b(1) == 0x9A && b(2) == 0x80) ? 3 : 0;  // U+1680
  if (c == 0xE2) {
    const unsigned c1 = b(1), c2 = b(2);
    // The third byte covers U+2000 to U+200A, then U+2028, U+2029 and U+202F.
    if (c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
    if (c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
    return 0;
  }
  if (c == 0xE3) return (b(1) == 0x80 && b(2) == 0x80) ? 3 : 0;  // U+3000
  return 0;
}

std::string_view trim(std::string_view s) {
  while (std::size_t n = whitespace_length(s, 0)) s.remove_prefix(n);
  // UTF-8 can't be read backwards directly, so each pass tries a start one, two and three bytes
  // before the end and wants a character of exactly that length. For "a" and the bytes C2 A0, the
  // lone A0 gives 0, then C2 A0 gives 2 and is removed.
  for (;;) {
    const std::size_t n = s.size();
    if (n >= 1 && whitespace_length(s, n - 1) == 1) s.remove_suffix(1);
    else if (n >= 2 && whitespace_length(s, n - 2) == 2) s.remove_suffix(2);
    else if (n >= 3 && whitespace_length(s, n - 3) == 3) s.remove_suffix(3);
    else break;
  }
  return s;
}

std::vector<std::string_view> split_ws(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (std::size_t n = whitespace_length(s, i)) {
      i += n;
      continue;
    }
    // The word may be walked byte by byte: a UTF-8 continuation byte never starts white space, so
    // no character is cut.
    const std::size_t begin = i;
    while (i < s.size() && whitespace_length(s, i) == 0) ++i;
    out.push_back(s.substr(begin, i - begin));
  }
  return out;
}

std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t at = s.find(separator);
    // Pushed before the test for the end, so a text ending in a separator gives a last empty
    // piece; with npos, substr takes all that is left.
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

std::string_view take_line(std::string_view& rest) {
  const std::size_t lf = rest.find('\n');
  std::string_view line = rest.substr(0, lf);
  // Without a line feed the rest becomes empty, which ends a caller's loop. An empty rest gives an
  // empty line, so callers must test it first.
  rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
  return without_ending_cr(line);
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  // An upper bound: a text that ends in a line feed uses one place fewer.
  out.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t lf = text.find('\n', begin);
    out.push_back(without_ending_cr(text.substr(begin, lf == std::string_view::npos ? lf : lf - begin)));
    if (lf == std::string_view::npos) break;
    begin = lf + 1;
  }
  return out;
}

std::string_view line_ending_of(std::string_view text) {
  return text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
}

std::vector<EndedLine> split_ended_lines(std::string_view text) {
  const std::string_view file_ending = line_ending_of(text);
  std::vector<EndedLine> out;
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t lf = rest.find('\n');
    const std::string_view line = rest.substr(0, lf);
    // The test for "\r\n" looks at the line before its carriage return is taken off.
    out.push_back({without_ending_cr(line), lf == std::string_view::npos ? file_ending
                                            : line.ends_with('\r')     ? "\r\n"
                                                                       : "\n"});
    rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
  }
  return out;
}

std::string_view ending_for_lines_put_in(const std::vector<std::string>& endings, std::size_t at,
                                         std::string_view file_ending) {
  // Any position past the last ending is brought back to it; the empty case goes first because
  // size() - 1 would wrap.
  return endings.empty() ? file_ending : std::string_view(endings[std::min(at, endings.size() - 1)]);
}

EndedLines::EndedLines(std::string_view text) : line_ending(line_ending_of(text)) {
  for (const EndedLine& line : split_ended_lines(text)) {
    lines.emplace_back(line.line);
    endings.emplace_back(line.ending);
  }
}

void EndedLines::insert(std::size_t at, const std::vector<std::string>& added) {
  // A copy, not a view: the view may point into endings, which the insertion below moves about.
  const std::string ending(ending_for_lines_put_in(endings, at, line_ending));
  const auto line_at = static_cast<std::ptrdiff_t>(std::min(at, lines.size()));
  // endings may be shorter than lines after lines were pushed on. The new endings then go at its
  // end and equal the last one, so the pushed lines still end as before.
  const auto ending_at = std::min(line_at, static_cast<std::ptrdiff_t>(endings.size()));
  lines.insert(lines.begin() + line_at, added.begin(), added.end());
  endings.insert(endings.begin() + ending_at, added.size(), ending);
}

std::string EndedLines::text() const {
  const std::string_view after_the_last = endings.empty() ? std::string_view(line_ending) : endings.back();
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    out += i < endings.size() ? std::string_view(endings[i]) : after_the_last;
  }
  return out;
}

}  // namespace tolvane::text
