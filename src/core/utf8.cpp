#include "core/utf8.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvane::text {

namespace {

constexpr char32_t kReplacementChar = 0xFFFD;

unsigned char byte_at(std::string_view s, std::size_t at) { return static_cast<unsigned char>(s[at]); }

// What a sequence's first byte asks of the bytes after it: how many there are, and the range
// the second of them must be in (the others are 80..BF). No continuation for a byte that
// starts no sequence.
struct LeadRule {
  std::size_t continuation;
  unsigned char second_low, second_high;
};

constexpr LeadRule lead_rule(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {1, 0x80, 0xBF};
  if (lead == 0xE0) return {2, 0xA0, 0xBF};  // no overlong form
  if (lead == 0xED) return {2, 0x80, 0x9F};  // no surrogate
  if (lead >= 0xE1 && lead <= 0xEF) return {2, 0x80, 0xBF};
  if (lead == 0xF0) return {3, 0x90, 0xBF};  // no overlong form
  if (lead == 0xF4) return {3, 0x80, 0x8F};  // nothing past U+10FFFF
  if (lead >= 0xF1 && lead <= 0xF3) return {3, 0x80, 0xBF};
  return {0, 0, 0};
}

// How many bytes from s[at] on belong to the sequence its non-ASCII first byte starts: the
// whole length when it is well-formed, else its longest broken prefix (at least one byte).
std::size_t matched_bytes(std::string_view s, std::size_t at, const LeadRule& rule) {
  std::size_t j = 1;
  for (; j <= rule.continuation && at + j < s.size(); ++j) {
    const unsigned char c = byte_at(s, at + j);
    const unsigned char low = j == 1 ? rule.second_low : 0x80, high = j == 1 ? rule.second_high : 0xBF;
    if (c < low || c > high) break;
  }
  return j;
}

}  // namespace

std::size_t sequence_length(std::string_view s, std::size_t at) {
  const unsigned char lead = byte_at(s, at);
  if (lead < 0x80) return 1;
  const LeadRule rule = lead_rule(lead);
  if (rule.continuation == 0) return 0;
  const std::size_t matched = matched_bytes(s, at, rule);
  return matched > rule.continuation ? matched : 0;
}

Decoded decode_at(std::string_view s, std::size_t at) {
  const std::size_t length = sequence_length(s, at);
  if (length == 0) return {kReplacementChar, 0};
  const unsigned char lead = byte_at(s, at);
  if (length == 1) return {lead, 1};
  char32_t cp = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (byte_at(s, at + k) & 0x3F);
  return {cp, length};
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
#if defined(__SSE2__)
    // Sixty-four ASCII bytes at a time, then eight: most text files are mostly ASCII.
    for (; i + 64 <= s.size(); i += 64) {
      const auto* p = reinterpret_cast<const __m128i*>(s.data() + i);
      const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                       _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
      if (_mm_movemask_epi8(any) != 0) break;
    }
#endif
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    std::uint64_t word;
    while (i + sizeof word <= s.size() && (std::memcpy(&word, s.data() + i, sizeof word), (word & kHighBits) == 0))
      i += sizeof word;
    if (i >= s.size()) break;
    const std::size_t length = sequence_length(s, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_at(text, i);
    out.push_back(d.code_point);
    i += d.length == 0 ? 1 : d.length;
  }
  return out;
}

std::string encode_utf8(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append_utf8(out, static_cast<std::uint32_t>(c));
  return out;
}

std::string lossy_utf8(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char lead = byte_at(s, i);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    const LeadRule rule = lead_rule(lead);
    const std::size_t matched = matched_bytes(s, i, rule);
    if (rule.continuation > 0 && matched > rule.continuation) out.append(s.substr(i, matched));
    else out.append(kReplacement);  // one replacement for the longest broken prefix
    i += matched;
  }
  return out;
}

std::size_t boundary_at_or_before(std::string_view s, std::size_t at) {
  if (at >= s.size()) return s.size();
  while (at > 0 && is_continuation_byte(s[at])) --at;
  return at;
}

std::size_t boundary_at_or_after(std::string_view s, std::size_t at) {
  for (int step = 0; step < 3 && at < s.size() && is_continuation_byte(s[at]); ++step) ++at;
  return at;
}

std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; count < n && i < text.size(); ++count) {
    ++i;
    while (i < text.size() && is_continuation_byte(text[i])) ++i;
  }
  return text.substr(0, i);
}

}  // namespace tolvane::text
