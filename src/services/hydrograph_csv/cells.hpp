#pragma once
// A hydrograph file's cells as values, shared by the header rules and the row parse.
#include "core/decimal.hpp"
#include "core/text.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

namespace tolvane::hydrograph_csv::detail {

inline constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();
// Raven writes this for an observation it does not have.
inline constexpr double kRavenBlank = -1.2345;

// text::trim, with the answer for the usual cell, which neither begins nor ends with a
// control, a space or a byte of a longer character, decided from its two end bytes.
inline std::string_view trim_space(std::string_view s) {
  auto plain = [](char c) { return static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x80; };
  if (s.empty() || (plain(s.front()) && plain(s.back()))) return s;
  return text::trim(s);
}

// A number as a value: NaN for a non-finite one (kNonFinite) and for Raven's blank value.
// Written without a branch: it runs once a cell.
inline double checked(double d) {
  const bool non_finite = !(std::fabs(d) <= std::numeric_limits<double>::max());
  const bool blank = std::fabs(d - kRavenBlank) < 1e-9;
  return non_finite ? kNonFinite : blank ? kMissing : d;
}

// A cell as a double: NaN for an empty cell, text that is not a whole decimal number (a
// leading "+" allowed), a non-finite result (kNonFinite) and Raven's blank value.
inline double parse_cell(std::string_view raw) {
  const std::string_view cell = trim_space(raw);
  const std::optional<double> d = decimal::parse(cell, {.finite_only = true});
  if (d) return checked(*d);
  return !cell.empty() && writes_non_finite(cell) ? kNonFinite : kMissing;
}

}  // namespace tolvane::hydrograph_csv::detail
