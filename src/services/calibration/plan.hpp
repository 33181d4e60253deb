#pragma once
// The class-group rule: a parameter named without a class whose classes hold different
// values is searched as one factor (scale) or one offset (shift) over all its classes,
// so that their ratios or differences stay as the user set them. Pure.
#include "core/json.hpp"
#include "services/calibration/session_store.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::rvp_params {
class RvpDocument;
}  // namespace tolvane::rvp_params

namespace tolvane::calibration {

struct ClassGroup {
  // One entry per class that moves, in table order: "NAME::CLASS" and its loaded value.
  std::vector<std::pair<std::string, double>> members;
  bool shift = false;  // an offset added to every class; else a factor multiplied with it
  // The bounds the user gave: no class is written outside them.
  double lower = -std::numeric_limits<double>::infinity();
  double upper = std::numeric_limits<double>::infinity();

  double neutral() const { return shift ? 0.0 : 1.0; }
  // The concrete value of one member for the search value x, within the bounds.
  double member_value(double base, double x) const { return std::clamp(shift ? base + x : base * x, lower, upper); }
};

struct PlannedParameter {
  CalibParam search;                // what the search moves
  std::optional<ClassGroup> group;  // set for a class group
  std::optional<json::object> mode;  // the group's mode note, with it
};

// BadRequest, with the parameter's position (from 1), for a name that is empty, whose part
// before "::" is empty, or that ends in "::" with no class: no .rvp value could be found for
// it, and the run would fail only at its first evaluation.
void check_parameter_names(const std::vector<CalibParam>& parameters);

// BadRequest for a range that leaves the parameter's kind (a negative minimum of a
// non-negative parameter, a fraction's range past 0 or 1), with what to set instead.
void check_parameter_kinds(const std::vector<CalibParam>& parameters);

// The search parameter for one requested parameter, given the loaded .rvp.
PlannedParameter plan_parameter(const CalibParam& requested, const rvp_params::RvpDocument& document);

}  // namespace tolvane::calibration
