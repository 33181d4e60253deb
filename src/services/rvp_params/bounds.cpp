#include "services/rvp_params/bounds.hpp"

#include "core/text.hpp"
#include "services/raven_text/raven_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <limits>
#include <string>

namespace tolvane::rvp_params {
namespace {

struct CatalogRow {
  std::string_view name;
  double min;
  double max;
};

constexpr CatalogRow kCatalog[] = {
    {"HBV_BETA", 1.0, 6.0},          {"POROSITY", 0.2, 0.6},         {"SAT_WILT", 0.0, 0.3},
    {"PERC_COEFF", 0.0, 0.1},        {"MELT_FACTOR", 1.0, 8.0},      {"MAX_PERC_RATE", 0.0, 20.0},
    {"RAINSNOW_TEMP", -1.0, 2.0},    {"FIELD_CAPACITY", 0.05, 0.6},  {"BASEFLOW_COEFF", 0.001, 0.5},
    {"RAIN_ICEPT_PCT", 0.0, 0.3},    {"SNOW_ICEPT_PCT", 0.0, 0.3},   {"RAINSNOW_DELTA", 0.5, 4.0},
    {"MIN_MELT_FACTOR", 0.5, 4.0},   {"REFREEZE_FACTOR", 0.5, 4.0},  {"ADIABATIC_LAPSE", 4.0, 8.0},
};

// 10^n by repeated multiplication, the reciprocal for negative n.
double power_of_ten(long long n) {
  double f = 1.0;
  for (long long k = 0; k < std::llabs(n) && std::isfinite(f); ++k) f *= 10.0;
  return n < 0 ? 1.0 / f : f;
}

// Noise below 1e-12 goes: the number written with twelve decimals and read back.
double drop_noise(double x) {
  char buf[400];
  auto written = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 12);
  if (written.ec != std::errc()) return x;
  double back;
  auto read = std::from_chars(buf, written.ptr, back);
  return read.ec == std::errc() ? back : x;
}

// Moves a bound outward to three significant digits. The product is first rounded at
// the sixth place so that noise such as 0.30000000000000004 does not move it a step.
double round_outward(double bound, bool downward) {
  if (!std::isfinite(bound) || bound == 0.0) return bound;
  double e = std::floor(std::log10(std::fabs(bound)));
  long long k = static_cast<long long>(std::clamp(e, double(INT_MIN), double(INT_MAX)));
  double f = power_of_ten(2 - k);
  double r = std::round(bound * f * 1e6);
  double steps = downward ? std::floor(r / 1e6) : std::ceil(r / 1e6);
  return drop_noise(steps / f);
}

bool contains(std::string_view upper, std::string_view part) { return upper.find(part) != std::string_view::npos; }

// A share of a whole: porosity, capacities and wilting points as fractions of the pore
// space, percentages Raven reads as fractions (RAIN_ICEPT_PCT 0.1), explicit fractions.
// TFRAIN and TFSNOW are the shares of rain and snow that fall through the canopy: Raven
// takes 1.3 without a word and makes water (checked with Raven 4.12).
bool is_fraction(std::string_view upper) {
  return upper == "POROSITY" || upper == "FIELD_CAPACITY" || upper == "SAT_WILT" || upper.ends_with("_PCT") ||
         contains(upper, "FRAC") || upper.ends_with("_FC") || contains(upper, "ALBEDO") || upper == "TFRAIN" ||
         upper == "TFSNOW" || upper == "FOREST_COVERAGE" || upper == "FOREST_SPARSENESS";
}

// Rates, coefficients, factors, exponents, corrections and times, which Raven refuses
// below zero.
bool is_non_negative(std::string_view upper) {
  if (is_fraction(upper)) return true;
  for (std::string_view part : {"RATE", "COEFF", "FACTOR", "CORR", "BETA", "EXP", "MULT", "TIME_", "_TIME",
                                "CAPACITY", "THICKNESS", "DEPTH", "MAX_", "_MAX", "HBV_", "GR4J_X1", "GR4J_X3",
                                "GR4J_X4", "_K", "K_", "STORAGE", "RESIST", "LAI", "HEIGHT"})
    if (contains(upper, part)) return true;
  return upper.ends_with("_N") || upper.starts_with("N_");
}

}  // namespace

std::optional<Bounds> catalog_bounds(std::string_view name) {
  std::string upper = text::to_upper_ascii(name);
  for (const CatalogRow& row : kCatalog)
    if (row.name == upper) return Bounds{row.min, row.max};
  return std::nullopt;
}

bool is_fraction_unit(std::string_view unit) {
  return text::iequals_ascii(unit, "frac") || text::iequals_ascii(unit, "fract");
}

ValueKind value_kind(std::string_view name) {
  const std::string upper = text::to_upper_ascii(name.substr(0, name.find("::")));
  if (is_fraction(upper)) return ValueKind::Fraction;
  return is_non_negative(upper) ? ValueKind::NonNegative : ValueKind::Any;
}

std::optional<std::string> range_outside_kind(std::string_view name, double lower, double upper) {
  const ValueKind kind = value_kind(name);
  if (kind == ValueKind::Any) return std::nullopt;
  const std::string base(name.substr(0, name.find("::")));
  if (lower < 0 && kind == ValueKind::Fraction)
    return fmt::format("{} is a fraction from 0 to 1, so its minimum {} is below what Raven can use. Set the minimum "
                       "to 0 or more.",
                       base, lower);
  if (lower < 0)
    return fmt::format("{} can't be negative in Raven, so its minimum {} is out of its range. Set the minimum to 0 "
                       "or more.",
                       base, lower);
  if (kind == ValueKind::Fraction && upper > 1)
    return fmt::format("{} is a fraction from 0 to 1, so its maximum {} is above what Raven can use. Set the maximum "
                       "to 1 or less.",
                       base, upper);
  return std::nullopt;
}

Bounds suggested_bounds(std::string_view name, std::span<const double> values, bool fraction_unit) {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  for (double v : values) {
    if (std::isnan(v) || v == raven_text::kRavenBlank) continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  std::optional<Bounds> catalog = catalog_bounds(name);
  if (!std::isfinite(lo)) return catalog.value_or(Bounds{0.0, 1.0});

  double lower, upper;
  if (catalog) {
    lower = lo >= catalog->lower ? catalog->lower : (lo < 0 ? 1.5 * lo : 0.5 * lo);
    upper = hi <= catalog->upper ? catalog->upper : hi + std::fabs(hi) / 2 + (hi == 0 ? 1.0 : 0.0);
  } else {
    double largest = std::max(std::fabs(lo), std::fabs(hi));
    double span = largest == 0 ? 1.0 : largest / 2;
    lower = lo - span;
    if (lo >= 0) lower = std::max(lower, 0.0);
    upper = hi + span;
  }
  if (!(upper > lower)) {
    lower -= 0.5;
    upper += 0.5;
  }
  lower = round_outward(lower, true);
  upper = round_outward(upper, false);
  const std::string upper_name = text::to_upper_ascii(name);
  const bool fraction = fraction_unit || is_fraction(upper_name);
  if (fraction || is_non_negative(upper_name)) lower = std::fmax(lower, 0.0);
  if (fraction) upper = std::fmin(upper, 1.0);
  if (!(upper > lower)) upper = lower + 1.0;
  // fmin/fmax: the range always holds the values themselves, and a bound that rounding
  // turned into NaN gives way to them.
  return Bounds{std::fmin(lower, lo), std::fmax(upper, hi)};
}

}  // namespace tolvane::rvp_params
