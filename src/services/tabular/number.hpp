#pragma once
// The lenient reader of number cells: thousands separators, decimal commas, quoted cells.
#include <optional>
#include <string_view>

namespace tolvane::tabular {

// Raven's blank value, written for a missing observation.
inline constexpr double kRavenBlank = -1.2345;

// No value for a blank cell, a run of "-", text that is not one finite number, and
// Raven's blank value (within 1e-9). Both "1,234.5" and "1.234,5" read 1234.5.
std::optional<double> parse_number(std::string_view text);

namespace detail {
// parse_number without its fast path for short plain decimals: every text through
// from_chars. The two must agree on every text.
std::optional<double> parse_number_without_fast_path(std::string_view text);
}  // namespace detail

}  // namespace tolvane::tabular
