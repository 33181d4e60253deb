#include "core/csv/masks.hpp"

#include <algorithm>

namespace tolvane::csv {

// Counted 16 bytes a step, where a counting loop goes byte by byte and memchr stops at
// every line: this runs over every byte of an output before its rows are read. With
// `quoted`, also whether the text holds a double quote, found in the same pass.
std::size_t count_lines(std::string_view text, bool* quoted) {
  std::size_t lines = 1;
  const char* p = text.data();
  const char* end = p + text.size();
  bool quote = false;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n'), dq = _mm_set1_epi8('"');
  __m128i quotes = _mm_setzero_si128();
  for (std::size_t steps = static_cast<std::size_t>(end - p) / 16; steps > 0;) {
    // A count a byte lane for up to 255 steps, then the lanes summed.
    const std::size_t run = std::min<std::size_t>(steps, 255);
    steps -= run;
    __m128i counts = _mm_setzero_si128();
    for (const char* stop = p + 16 * run; p != stop; p += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(bytes, lf));
      if (quoted) quotes = _mm_or_si128(quotes, _mm_cmpeq_epi8(bytes, dq));
    }
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    lines += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) + static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
  }
  quote = _mm_movemask_epi8(quotes) != 0;
#endif
  if (quoted) *quoted = quote || std::string_view(p, static_cast<std::size_t>(end - p)).find('"') != std::string_view::npos;
  while (const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
    ++lines;
    p = static_cast<const char*>(found) + 1;
  }
  return lines;
}

}  // namespace tolvane::csv
