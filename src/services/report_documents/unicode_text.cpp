/*
 * Converts between UTF-8 bytes and whole code points, so that texts can be measured and cut by
 * character. Malformed input does not stop the decoder: a helper checks each sequence, and where
 * it reports none the decoder writes U+FFFD and goes on.
 */
#include "services/report_documents/unicode_text.hpp"

#include "core/text.hpp"

namespace tolvane::report_documents::detail {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The length of the well-formed sequence starting at s[i], or 0.
std::size_t sequence_length(std::string_view s, std::size_t i, char32_t& out) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 < 0x80) {
    out = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // min rejects overlong forms: E0 80 80 gives 0, below the 0x800 a three-byte sequence starts at.
  // Surrogates and values above 0x10FFFF are no scalar values.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return len;
}

}  // namespace

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t len = sequence_length(text, i, cp);
    if (len == 0) {
      out.push_back(kReplacement);
      // Moving on by one byte keeps a good character behind a broken one: E2 82 41 gives two
      // replacements and then "A".
      ++i;
    } else {
      out.push_back(cp);
      i += len;
    }
  }
  return out;
}

std::string encode_utf8(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) text::append_utf8(out, static_cast<std::uint32_t>(c));
  return out;
}

}  // namespace tolvane::report_documents::detail
