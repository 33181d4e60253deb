#pragma once
// The byte searches every CSV reading is made of: where the next delimiter, line end or
// quote is, found sixteen bytes at a time (SSE2, which every x86-64 has) and kept as bit
// masks of 64 bytes, since most fields are a few bytes long, too short for a memchr call
// to pay.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvane::csv {

// Bit k set where p[k] is one of `bytes`, for the 64 bytes from p.
template <std::size_t N>
inline std::uint64_t byte_marks(const char* p, const std::array<char, N>& bytes) {
  std::uint64_t marks = 0;
#if defined(__SSE2__)
  __m128i wanted[N];
  for (std::size_t b = 0; b < N; ++b) wanted[b] = _mm_set1_epi8(bytes[b]);
  for (int k = 0; k < 4; ++k) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    __m128i hits = _mm_cmpeq_epi8(chunk, wanted[0]);
    for (std::size_t b = 1; b < N; ++b) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(chunk, wanted[b]));
    marks |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits))) << (16 * k);
  }
#else
  for (int k = 0; k < 64; ++k) {
    bool hit = false;
    for (char b : bytes) hit = hit || p[k] == b;
    marks |= static_cast<std::uint64_t>(hit) << k;
  }
#endif
  return marks;
}

// The bits of the first n (at most 64) bytes at p that are the delimiter or an LF: a whole
// 64 through byte_marks, fewer one byte at a time.
inline std::uint64_t field_ends(const char* p, std::size_t n, char delimiter) {
  if (n == 64) return byte_marks(p, std::array<char, 2>{delimiter, '\n'});
  std::uint64_t bits = 0;
  for (std::size_t k = 0; k < n; ++k) bits |= static_cast<std::uint64_t>(p[k] == delimiter || p[k] == '\n') << k;
  return bits;
}

// The first position from pos on holding byte a or byte b, or the text's size. Sixteen
// bytes at a time with SSE2, else eight as one word.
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

// One more than the LFs of the text: the most records it can hold where records end at
// LF. With `quoted`, also whether the text holds a double quote, found in the same pass.
std::size_t count_lines(std::string_view text, bool* quoted = nullptr);

}  // namespace tolvane::csv
