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
  std::size_t len = std::min(sequence_length(lead), s.size() - i);
  if (len == 1) return {lead, 1};
  char32_t cp = lead & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {cp, len};
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::vector<std::string_view> split_unicode_ws(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0, i = 0;
  while (i < text.size()) {
    auto cp = decode_at(text, i);
    if (is_unicode_space(cp.value)) {
      if (i > start) words.push_back(text.substr(start, i - start));
      start = i + cp.length;
    }
    i += cp.length;
  }
  if (text.size() > start) words.push_back(text.substr(start));
  return words;
}

std::string_view trim_unicode_ws(std::string_view text) {
  std::size_t begin = 0, end = 0, i = 0;
  bool seen = false;
  while (i < text.size()) {
    auto cp = decode_at(text, i);
    if (!is_unicode_space(cp.value)) {
      if (!seen) begin = i;
      seen = true;
      end = i + cp.length;
    }
    i += cp.length;
  }
  return seen ? text.substr(begin, end - begin) : std::string_view{};
}

std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; count < n && i < text.size(); ++count) i += decode_at(text, i).length;
  return text.substr(0, i);
}

}  // namespace tolvane::settings
