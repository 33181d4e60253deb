#pragma once
// The small text rules shared by every module: Unicode white space, trimming, ASCII
// case-insensitive comparison, word and line splitting (each line with its ending), a
// file's line ending and joining (with a separator, or as an English list). The byte-level
// UTF-8 rules are in core/utf8.hpp.
#include "core/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::text {

// The Unicode White_Space property.
bool is_white_space(char32_t c);
// Length in bytes of the Unicode white-space character at `pos` of UTF-8 text, or 0 when
// there is none.
std::size_t non_ascii_whitespace_length(std::string_view s, std::size_t pos);
inline std::size_t whitespace_length(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return 0;
  const auto c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) return (c == ' ' || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
  return non_ascii_whitespace_length(s, pos);
}
// The text without Unicode white space at either end (a no-break space counts).
std::string_view trim(std::string_view s);
// Words between runs of Unicode white space.
std::vector<std::string_view> split_ws(std::string_view s);
// The pieces between separators, empty ones kept: "a::b" gives "a", "", "b", and an empty
// text one empty piece.
std::vector<std::string_view> split(std::string_view s, char separator);

// The bytes a percent-encoded URL part stands for: each "%" with two hexadecimal digits after
// it is one byte, decoded once ("%2541" is "%41"); any other "%" stays; "+" becomes a blank
// only when asked (form values). The bytes may not be UTF-8.
std::string percent_decode_bytes(std::string_view in, bool plus_is_space);

// ASCII-only case rules, independent of the C locale.
std::string to_upper_ascii(std::string_view s);
std::string to_lower_ascii(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
bool istarts_with_ascii(std::string_view s, std::string_view prefix);
bool icontains_ascii(std::string_view haystack, std::string_view needle);

// The one rule for a carriage return at the end of a line: right before the line feed, or
// ending the text, it belongs to the line's ending, not to the line. `up_to_lf` is the
// line's text up to its line feed (or up to the text's end for a last line without one).
inline std::string_view without_ending_cr(std::string_view up_to_lf) {
  return up_to_lf.ends_with('\r') ? up_to_lf.substr(0, up_to_lf.size() - 1) : up_to_lf;
}

// Lines split at line feeds, without their endings; a carriage return right before a line
// feed, or ending the text, belongs to the ending (without_ending_cr); a final line ending
// gives no extra empty line, and an empty text no line at all.
std::vector<std::string_view> split_lines(std::string_view text);
// The first of those lines, taken off the front of `rest`: for reading a large text line by
// line without a list of its lines (`while (!rest.empty()) take_line(rest)`).
std::string_view take_line(std::string_view& rest);
// The line ending a file is written with: "\r\n" when the text holds one anywhere, else "\n".
std::string_view line_ending_of(std::string_view text);
// Each of split_lines' lines with the ending it was read with, "\r\n" or "\n"; a last line
// without one is given line_ending_of(text). A rewrite that writes each line back with its
// own ending leaves the bytes of the lines it did not change as they were, in a file of
// mixed endings too.
struct EndedLine {
  std::string_view line;
  std::string_view ending;
};
std::vector<EndedLine> split_ended_lines(std::string_view text);
// The ending of lines put in before line `at` of a file whose lines end as `endings` say:
// the ending of the line they are put before, or of the last line when they go after it,
// or `file_ending` when the file has no lines.
std::string_view ending_for_lines_put_in(const std::vector<std::string>& endings, std::size_t at,
                                         std::string_view file_ending);

// A text's lines with their own endings, for a rewrite that changes some lines and leaves
// every other byte as it was.
struct EndedLines {
  // Without their line endings; a last line without one is included, nothing after a
  // final line ending is.
  std::vector<std::string> lines;
  // Per line, the ending it was read with (split_ended_lines): a line changed in place
  // keeps its own. Lines past the end of it, pushed on after reading, end as the last line
  // read does.
  std::vector<std::string> endings;
  // line_ending_of the text: the ending of a text read empty.
  std::string line_ending = "\n";

  EndedLines() = default;
  explicit EndedLines(std::string_view text);
  // Puts `added` in before line `at` (after the last at lines.size()), ending as
  // ending_for_lines_put_in says.
  void insert(std::size_t at, const std::vector<std::string>& added);
  // Each line followed by its ending.
  std::string text() const;
};

// The pieces with `separator` between them, each written as `project` gives it (a member
// pointer or a function of the piece): an empty piece still gets its separators.
template <typename Pieces, typename Project>
std::string join(const Pieces& pieces, std::string_view separator, Project project) {
  std::string out;
  bool first = true;
  for (const auto& piece : pieces) {
    if (!first) out += separator;
    first = false;
    out += std::invoke(project, piece);
  }
  return out;
}
template <typename Pieces>
std::string join(const Pieces& pieces, std::string_view separator) {
  return join(pieces, separator, std::identity{});
}

// The English list of the pieces: "a", "a and b", "a, b and c" with `last_word` "and"
// (or "or") before the last one.
template <typename Pieces>
std::string join_words(const Pieces& pieces, std::string_view last_word) {
  std::string out;
  const auto count = static_cast<std::size_t>(std::distance(std::begin(pieces), std::end(pieces)));
  std::size_t i = 0;
  for (const auto& piece : pieces) {
    if (i > 0) {
      if (i + 1 == count) {
        out += ' ';
        out += last_word;
        out += ' ';
      } else {
        out += ", ";
      }
    }
    ++i;
    out += piece;
  }
  return out;
}

}  // namespace tolvane::text
