/*
 * Cuts UTF-8 text after a given number of code points, stepping by the length each lead byte
 * announces; continuation bytes are not validated.
 */
#include "services/settings/unicode_text.hpp"

namespace tolvane::settings {

namespace {

// Length of the UTF-8 sequence that starts with this byte (1 for stray bytes).
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

struct CodePoint {
  char32_t value;
  std::size_t length;
};

CodePoint decode_at(std::string_view s, std::size_t i) {
  auto lead = static_cast<unsigned char>(s[i]);
  // A sequence cut short by the end of the text is clamped to the bytes left, so neither this read
  // nor the caller's index runs past it.
  std::size_t len = std::min(sequence_length(lead), s.size() - i);
  if (len == 1) return {lead, 1};
  char32_t cp = lead & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {cp, len};
}

}  // namespace

std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; count < n && i < text.size(); ++count) i += decode_at(text, i).length;
  return text.substr(0, i);
}

}  // namespace tolvane::settings
