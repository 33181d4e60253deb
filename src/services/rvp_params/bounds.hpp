#pragma once
// Suggested search ranges of parameters, from their current values and a small catalogue
// of typical ranges of well-known Raven parameters.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvane::rvp_params {

struct Bounds {
  double lower = 0.0;
  double upper = 0.0;
  bool operator==(const Bounds&) const = default;
};

// The typical range of a well-known parameter (name in any ASCII case), else none.
std::optional<Bounds> catalog_bounds(std::string_view name);

// A range that holds every value: the catalogue range widened past values outside it, or
// half the largest magnitude on either side; never below zero for non-negative values nor
// for rates, coefficients, factors, exponents and fractions, and fractions never above
// one, unless a value itself lies outside; ends moved outward to three significant
// digits. NaN values and Raven's blank (-1.2345) are ignored. A parameter is a fraction by
// its kind in Raven (TFRAIN, POROSITY, ...) or when its table's :Units say so
// (`fraction_unit`, see is_fraction_unit).
Bounds suggested_bounds(std::string_view name, std::span<const double> values, bool fraction_unit = false);

// A :Units cell naming a fraction: "frac" or "fract", in any case.
bool is_fraction_unit(std::string_view unit);

// What values a parameter takes by its kind in Raven (the kinds suggested_bounds keeps to):
// any number, none below zero (rates, coefficients, factors, ...), or a fraction from 0 to 1.
enum class ValueKind { Any, NonNegative, Fraction };
ValueKind value_kind(std::string_view name);

// The sentence refusing a range of `name` (a class after "::" aside) that leaves its kind,
// with what to set instead; none when the range keeps to it.
std::optional<std::string> range_outside_kind(std::string_view name, double lower, double upper);

}  // namespace tolvane::rvp_params
