/*
 * Passes the cases the header's byte test cannot settle on to the shared text helpers.
 */
#include "services/tabular/whitespace.hpp"

#include "core/text.hpp"

namespace tolvane::tabular::detail {

std::size_t whitespace_at(std::string_view s, std::size_t pos) { return text::whitespace_length(s, pos); }

Trimmed trim_bounds_slow(std::string_view s) {
  const std::string_view kept = text::trim(s);
  // An all-blank text becomes an empty range at its end: three spaces give {3, 3}.
  const std::size_t begin = kept.empty() ? s.size() : static_cast<std::size_t>(kept.data() - s.data());
  return {begin, begin + kept.size()};
}

}  // namespace tolvane::tabular::detail
