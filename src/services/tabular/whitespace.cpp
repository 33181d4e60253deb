#include "services/tabular/whitespace.hpp"

namespace tolvane::tabular::detail {
namespace {

// The non-ASCII White_Space characters: U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F and U+3000.
std::size_t multibyte_space_length(std::string_view s, std::size_t pos) {
  auto at = [&](std::size_t i) { return pos + i < s.size() ? static_cast<unsigned char>(s[pos + i]) : 0u; };
  unsigned a = at(0), b = at(1), c = at(2);
  if (a == 0xC2) return (b == 0x85 || b == 0xA0) ? 2 : 0;
  if (a == 0xE1) return (b == 0x9A && c == 0x80) ? 3 : 0;
  if (a == 0xE2 && b == 0x80) return ((c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF) ? 3 : 0;
  if (a == 0xE2 && b == 0x81) return c == 0x9F ? 3 : 0;
  if (a == 0xE3) return (b == 0x80 && c == 0x80) ? 3 : 0;
  return 0;
}

}  // namespace

std::size_t whitespace_at(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return 0;
  unsigned char c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) return is_ascii_space(c) ? 1 : 0;
  return multibyte_space_length(s, pos);
}

std::size_t whitespace_before(std::string_view s, std::size_t end) {
  if (end == 0) return 0;
  unsigned char last = static_cast<unsigned char>(s[end - 1]);
  if (last < 0x80) return is_ascii_space(last) ? 1 : 0;
  if (end >= 2 && multibyte_space_length(s, end - 2) == 2) return 2;
  if (end >= 3 && multibyte_space_length(s, end - 3) == 3) return 3;
  return 0;
}

Trimmed trim_bounds_slow(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (std::size_t n = whitespace_at(s, b)) b += n;
  while (e > b) {
    std::size_t n = whitespace_before(s, e);
    if (n == 0) break;
    e -= n;
  }
  return {b, e};
}

}  // namespace tolvane::tabular::detail
