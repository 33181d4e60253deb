/*
 * Reads a two-axis climate grid from a request and writes the parameters of one scenario per cell
 * that changes something. stress_grid_from takes both axes through stress_axis, then checks that
 * they are filled, short enough and within limits; expand_stress_grid works from that result and
 * does no checks of its own. Besides its own cell, a member holds both whole axes, the group and
 * the name, so the grid can be rebuilt from the stored scenarios.
 */
#include "services/scenarios/stress_grid.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"
#include "services/raven_text/raven_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tolvane::scenarios {

namespace {

// Axis values are rounded to steps of 0.0001, so this margin absorbs floating-point error without
// swallowing a real change.
constexpr double kBaselineTolerance = 1e-9;
constexpr double kSamePrecipitationPercent = 1e-6;
constexpr std::string_view kMinus = "\u2212";

std::optional<double> axis_value(const json::value& element) {
  std::optional<double> v = json::as_number(element);
  if (!v && element.is_string()) v = raven_text::parse_number(text::trim(element.get_string()));
  if (!v || !std::isfinite(*v)) return std::nullopt;
  // Rounding comes before repeats are removed and limits are checked: 2.00004 and 2 become one
  // value, and 0.29996 becomes 0.3 and is accepted.
  return std::round(*v * 10000) / 10000;
}

// IEEE total order on finite values: only the two zeros differ from <.
bool zeros_ordered_less(double a, double b) {
  // axis_value drops NaN, which would break the ordering that std::sort relies on.
  if (a != b) return a < b;
  return std::signbit(a) && !std::signbit(b);
}

json::array numbers_of(const std::vector<double>& values) {
  json::array out;
  out.reserve(values.size());
  for (double v : values) out.emplace_back(v);
  return out;
}

// Two decimals, correctly rounded, then trailing zeros and a trailing point removed.
std::string trimmed(double magnitude) {
  // The loop below stops at the point, so 10.00 becomes 10 and not 1, and 2.50 becomes 2.5.
  std::string s = fmt::format("{:.2f}", magnitude);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

bool is_baseline(double t, double p) {
  return std::abs(t) < kBaselineTolerance && std::abs(p - 1) < kBaselineTolerance;
}

}  // namespace

std::vector<double> stress_axis(const json::value* axis) {
  std::vector<double> out;
  if (!axis || !axis->is_array()) return out;
  for (const auto& element : axis->get_array())
    if (auto v = axis_value(element)) out.push_back(*v);
  std::sort(out.begin(), out.end(), zeros_ordered_less);
  // Repeats are neighbours after the sort, and the first of them stays. Of -0 and 0 that is the
  // negative zero, which stress_cell_label shows without a sign.
  out.erase(std::unique(out.begin(), out.end(), [](double a, double b) { return a == b; }), out.end());
  return out;
}

std::optional<StressGrid> stress_grid_from(const json::object& parameters) {
  const json::value* grid = json::find(parameters, "stress_grid");
  if (!grid || !grid->is_object()) return std::nullopt;
  StressGrid g;
  g.temperature_deltas = stress_axis(json::find(grid->get_object(), "temperature_deltas"));
  g.precipitation_factors = stress_axis(json::find(grid->get_object(), "precipitation_factors"));
  const auto& t = g.temperature_deltas;
  const auto& p = g.precipitation_factors;
  if (t.empty() || p.empty())
    throw AppError::bad_request("A stress test needs at least one temperature change and one precipitation factor.");
  // Counted after repeats are removed, so ten entries with one repeated still pass.
  if (t.size() > kMaxStressAxisValues || p.size() > kMaxStressAxisValues)
    throw AppError::bad_request(fmt::format("A stress test takes up to {} values on each axis.", kMaxStressAxisValues));
  // The limits themselves are allowed, here and for the factors: -10, 10, 0.3 and 3 pass.
  if (std::any_of(t.begin(), t.end(), [](double v) { return std::abs(v) > kMaxStressTemperatureChange; }))
    throw AppError::bad_request("Temperature changes should be between \u221210 \u00b0C and +10 \u00b0C.");
  if (std::any_of(p.begin(), p.end(), [](double v) {
        return v < kMinStressPrecipitationFactor || v > kMaxStressPrecipitationFactor;
      }))
    throw AppError::bad_request("Precipitation factors should be between 0.3 and 3.");
  return g;
}

std::string stress_cell_label(double temperature_delta, double precipitation_factor) {
  std::string label;
  if (std::abs(temperature_delta) < kBaselineTolerance) {
    label = "0 \u00b0C";
  } else {
    label = fmt::format("{}{} \u00b0C", temperature_delta > 0 ? "+" : kMinus, trimmed(std::abs(temperature_delta)));
  }
  label += ", ";
  // For a factor of 0.9 this comes out a hair off -10; the two decimals in trimmed bring it back
  // to 10.
  const double percent = (precipitation_factor - 1) * 100;
  if (std::abs(percent) < kSamePrecipitationPercent) {
    label += "same precipitation";
  } else {
    label += fmt::format("{}{} % precipitation", percent > 0 ? "+" : kMinus, trimmed(std::abs(percent)));
  }
  return label;
}

std::vector<StressMember> expand_stress_grid(const json::object& base, const StressGrid& grid,
                                             std::string_view group, std::string_view base_name) {
  // Copied from the base request when present; its other keys are not passed on to the members.
  static constexpr std::string_view kCarriedOver[] = {"start_year", "end_year", "pet_factor",
                                                      "shift_temperature_normals"};
  const json::array temperature_axis = numbers_of(grid.temperature_deltas);
  const json::array precipitation_axis = numbers_of(grid.precipitation_factors);
  std::vector<StressMember> members;
  for (double p : grid.precipitation_factors) {
    for (double t : grid.temperature_deltas) {
      // Temperature changes -2, 0 and 2 with factors 0.9 and 1 give five members, not six.
      if (is_baseline(t, p)) continue;
      json::object m;
      m["temperature_delta"] = t;
      m["precipitation_factor"] = p;
      for (std::string_view key : kCarriedOver)
        if (const json::value* v = json::find(base, key)) m[key] = *v;
      m["stress_group"] = group;
      m["stress_name"] = base_name;
      m["stress_temperature_deltas"] = temperature_axis;
      m["stress_precipitation_factors"] = precipitation_axis;
      members.push_back({stress_cell_label(t, p), std::move(m)});
    }
  }
  return members;
}

}  // namespace tolvane::scenarios
