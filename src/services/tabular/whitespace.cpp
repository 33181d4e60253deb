#include "services/tabular/whitespace.hpp"

#include "core/text.hpp"

namespace tolvane::tabular::detail {

std::size_t whitespace_at(std::string_view s, std::size_t pos) { return text::whitespace_length(s, pos); }

std::size_t whitespace_before(std::string_view s, std::size_t end) {
  if (end == 0) return 0;
  const auto last = static_cast<unsigned char>(s[end - 1]);
  if (last < 0x80) return is_ascii_space(last) ? 1 : 0;
  if (end >= 2 && text::non_ascii_whitespace_length(s, end - 2) == 2) return 2;
  if (end >= 3 && text::non_ascii_whitespace_length(s, end - 3) == 3) return 3;
  return 0;
}

Trimmed trim_bounds_slow(std::string_view s) {
  const std::string_view kept = text::trim(s);
  const std::size_t begin = kept.empty() ? s.size() : static_cast<std::size_t>(kept.data() - s.data());
  return {begin, begin + kept.size()};
}

}  // namespace tolvane::tabular::detail
