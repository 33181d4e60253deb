#pragma once
// Unicode whitespace at the edges of UTF-8 cell texts (a no-break space from a Latin-1
// file or a spreadsheet counts as a blank), with an ASCII fast path.
#include <cstddef>
#include <string_view>

namespace tolvane::tabular::detail {

inline bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The byte length of the whitespace character starting at pos, or 0.
std::size_t whitespace_at(std::string_view s, std::size_t pos);

// The start and end of s without surrounding whitespace, as offsets into s.
struct Trimmed {
  std::size_t begin;
  std::size_t end;
};
Trimmed trim_bounds_slow(std::string_view s);

// Most cells have nothing to trim: that is decided from their first and last byte.
inline Trimmed trim_bounds(std::string_view s) {
  if (s.empty()) return {0, 0};
  auto first = static_cast<unsigned char>(s.front()), last = static_cast<unsigned char>(s.back());
  if (first < 0x80 && last < 0x80 && !is_ascii_space(first) && !is_ascii_space(last)) return {0, s.size()};
  return trim_bounds_slow(s);
}

inline std::string_view trim_unicode(std::string_view s) {
  Trimmed t = trim_bounds(s);
  return s.substr(t.begin, t.end - t.begin);
}

}  // namespace tolvane::tabular::detail
