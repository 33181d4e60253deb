/*
 * Turns a requested calibration parameter into the one the search moves. plan_parameter looks up
 * the loaded class values: a name whose classes differ becomes a ClassGroup, and anything else
 * passes through as requested. For a group, group_range translates the bounds on class values into
 * bounds on the shared factor or offset, and mode_note describes the outcome. The two checks need
 * only the request and throw on the first bad parameter.
 */
#include "services/calibration/plan.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"
#include "services/raven_text/raven_text.hpp"
#include "services/rvp_params/bounds.hpp"
#include "services/rvp_params/rvp_document.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvane::calibration {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

using Cells = std::vector<rvp_params::RvpDocument::ClassValue>;

// Relative tolerance, with an absolute floor for values below 1. NaN compares false even with
// itself, so a single NaN cell already counts as unequal. The list must not be empty.
bool all_equal(const Cells& cells) {
  const double first = cells.front().second;
  return std::all_of(cells.begin(), cells.end(), [&](const auto& c) {
    return std::abs(c.second - first) <= std::max(std::abs(c.second), 1.0) * 1e-12;
  });
}

struct Range {
  double lo = 0;
  double hi = 0;
};

// The widest search range that keeps every member within the requested bounds, widened
// to hold the neutral value; a fixed range where that gives nothing usable.
Range group_range(const ClassGroup& group, double lower, double upper) {
  double largest_low = group.shift ? -kInf : 0.0;
  double smallest_high = kInf;
  for (const auto& [key, base] : group.members) {
    if (std::isnan(base)) continue;
    // Solves each member's bounds for the search value and keeps the tightest. Values 2 and 4
    // within 1 to 8 allow factors 0.5 to 4 and 0.25 to 2, so the group gets 0.5 to 2.
    largest_low = std::max(largest_low, group.shift ? lower - base : lower / base);
    smallest_high = std::min(smallest_high, group.shift ? upper - base : upper / base);
  }
  // A class loaded outside the bounds can exclude the neutral value: 10 under an upper bound of 8
  // allows factors up to 0.8, raised here to 1.
  Range r{std::min(largest_low, group.neutral()), std::max(smallest_high, group.neutral())};
  // Negated so that a NaN width also falls back. The limits stay infinite when, for instance,
  // every member is NaN.
  if (!(r.hi - r.lo > 1e-9) || std::isinf(r.hi) || !std::isfinite(r.lo)) {
    if (group.shift) r = {-(upper - lower) / 2.0, (upper - lower) / 2.0};
    else r = {0.5, 2.0};
  }
  return r;
}

json::object mode_note(const ClassGroup& group, std::size_t cells, Range r) {
  const double neutral = group.neutral();
  constexpr double tol = 1e-9;
  std::string description =
      group.shift
          ? fmt::format("shifts all {} classes by one offset ({:.3f} to {:.3f}), keeping their differences", cells, r.lo,
                        r.hi)
          : fmt::format("scales all {} classes by one factor ({:.3f}\u2013{:.3f}), keeping their ratios", cells, r.lo,
                        r.hi);
  json::value one_way = nullptr;
  if (r.hi - neutral <= tol) {
    description += ". A class is already at Max, so the search can only lower values; raise Max to let them grow";
    one_way = "down";
  } else if (neutral - r.lo <= tol) {
    description += ". A class is already at Min, so the search can only raise values; lower Min to let them shrink";
    one_way = "up";
  }
  json::object o;
  o["mode"] = group.shift ? "shift" : "scale";
  o["classes"] = cells;
  o["moving_classes"] = group.members.size();
  o["range"] = json::array{json::number(r.lo), json::number(r.hi)};
  o["description"] = std::move(description);
  o["one_way"] = std::move(one_way);
  return o;
}

}  // namespace

PlannedParameter plan_parameter(const CalibParam& requested, const rvp_params::RvpDocument& document) {
  const auto key = raven_text::split_name(requested.name);
  const auto cells = document.cell_values(requested.name);
  // The empty test comes first because all_equal reads the first cell.
  if (cells.empty() || key.class_name || all_equal(cells)) return {requested, std::nullopt, std::nullopt};

  ClassGroup group;
  group.lower = std::min(requested.lower, requested.upper);
  group.upper = std::max(requested.lower, requested.upper);
  // One negative or NaN value makes the whole group a shift. Dividing by a negative base would
  // swap the low and high limits in group_range.
  group.shift = std::any_of(cells.begin(), cells.end(), [](const auto& c) { return std::isnan(c.second) || c.second < 0; });
  for (const auto& [class_name, value] : cells) {
    // A factor cannot move a zero.
    if (!group.shift && value == 0.0) continue;
    group.members.emplace_back(key.name + "::" + class_name.value_or(""), value);
  }
  const Range r = group_range(group, requested.lower, requested.upper);

  PlannedParameter out;
  // The search starts at the neutral value, so from the loaded values; the requested initial value
  // is not used for a group.
  out.search = {requested.name, r.lo, r.hi, group.neutral(), requested.transform};
  out.mode = mode_note(group, cells.size(), r);
  // Moved last, since the lines above still read the group.
  out.group = std::move(group);
  return out;
}

void check_parameter_names(const std::vector<CalibParam>& parameters) {
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const std::string& name = parameters[i].name;
    const auto sep = name.find("::");
    // Without "::" sep is npos and substr takes the whole name, so this test covers plain names
    // too.
    if (text::trim(std::string_view(name).substr(0, sep)).empty())
      throw AppError::bad_request(fmt::format(
          "Parameter {} has no name. Give it the name of an .rvp parameter, such as RAINSNOW_TEMP or "
          "MELT_FACTOR::FOREST.",
          i + 1));
    if (sep != std::string::npos && text::trim(std::string_view(name).substr(sep + 2)).empty())
      throw AppError::bad_request(fmt::format(
          "Parameter {} (\"{}\") names no class after \"::\". Add the class, or remove \"::\" to calibrate "
          "every class.",
          i + 1, name));
  }
}

void check_parameter_kinds(const std::vector<CalibParam>& parameters) {
  for (const auto& p : parameters)
    if (auto sentence = rvp_params::range_outside_kind(p.name, p.lower, p.upper)) throw AppError::bad_request(*sentence);
}

}  // namespace tolvane::calibration
