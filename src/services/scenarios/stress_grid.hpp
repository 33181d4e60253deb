#pragma once
// Climate stress tests: a grid of uniform temperature changes crossed with uniform
// precipitation factors, read and checked, and expanded into one climate scenario per
// cell (the no-change cell, which is the baseline, left out).
#include "core/json.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::scenarios {

inline constexpr std::size_t kMaxStressAxisValues = 9;
inline constexpr double kMaxStressTemperatureChange = 10;
inline constexpr double kMinStressPrecipitationFactor = 0.3;
inline constexpr double kMaxStressPrecipitationFactor = 3;

// A checked grid: both axes ascending, without repeats, within their limits.
struct StressGrid {
  std::vector<double> temperature_deltas;
  std::vector<double> precipitation_factors;
};

// One axis: the numbers and numeric texts of an array (other elements, unreadable texts
// and non-finite values dropped), rounded to 4 decimals, sorted and without repeats. A
// value that is not an array (or none) gives an empty axis.
std::vector<double> stress_axis(const json::value* axis);

// The grid under "stress_grid"; nothing when that key is absent or not an object. Throws
// AppError BadRequest when an axis is empty, too long or out of its limits.
std::optional<StressGrid> stress_grid_from(const json::object& parameters);

// "+2 °C, −10 % precipitation", "0 °C, same precipitation" (minus sign U+2212).
std::string stress_cell_label(double temperature_delta, double precipitation_factor);

struct StressMember {
  std::string label;
  json::object parameters;
};

// One member per cell, precipitation factors in the outer loop and temperature changes in
// the inner one, both ascending; empty when the grid holds only the no-change cell.
std::vector<StressMember> expand_stress_grid(const json::object& base, const StressGrid& grid,
                                             std::string_view group, std::string_view base_name);

}  // namespace tolvane::scenarios
