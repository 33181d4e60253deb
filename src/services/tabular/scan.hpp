#pragma once
// Finding the next of two bytes in a text, the step every cell of delimited text takes.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvane::tabular::detail {

// The first position from pos on holding byte a or byte b, or the text's size. Sixteen
// bytes at a time with SSE2 (every x86-64 has it), else eight as one word: most fields
// are a few bytes long, too short for a memchr call to pay.
inline std::size_t find_either(std::string_view text, std::size_t pos, char a, char b) {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b);
  for (; pos + 16 <= text.size(); pos += 16) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
    if (const int hit = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(w, va), _mm_cmpeq_epi8(w, vb))))
      return pos + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(hit)));
  }
#endif
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  const std::uint64_t pa = kOnes * static_cast<unsigned char>(a), pb = kOnes * static_cast<unsigned char>(b);
  auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  for (; pos + 8 <= text.size(); pos += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + pos, sizeof w);
    // Only the lowest flagged byte is sure to be a match, and it is the one wanted.
    if (std::uint64_t hit = has_zero(w ^ pa) | has_zero(w ^ pb))
      return pos + static_cast<std::size_t>(std::countr_zero(hit)) / 8;
  }
  while (pos < text.size() && text[pos] != a && text[pos] != b) ++pos;
  return pos;
}

// The bits of the first n (at most 64) bytes at p that are the delimiter or an LF:
// sixteen bytes at a time with SSE2 for a whole 64, else one byte at a time.
inline std::uint64_t field_ends(const char* p, std::size_t n, char delimiter) {
#if defined(__SSE2__)
  if (n == 64) {
    const __m128i d = _mm_set1_epi8(delimiter), lf = _mm_set1_epi8('\n');
    std::uint64_t bits = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      const auto m = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(w, d), _mm_cmpeq_epi8(w, lf))));
      bits |= static_cast<std::uint64_t>(m) << (16 * k);
    }
    return bits;
  }
#endif
  std::uint64_t bits = 0;
  for (std::size_t k = 0; k < n; ++k) bits |= static_cast<std::uint64_t>(p[k] == delimiter || p[k] == '\n') << k;
  return bits;
}

}  // namespace tolvane::tabular::detail
