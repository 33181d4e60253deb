#pragma once
// One parameters object that applies the changes of several scenarios at once: climate
// deltas add, factors and multipliers multiply, lists are appended, and two scenarios that
// would fight over one thing (land use, the period, one replaced file, one subbasin's
// minimum flow, one parameter) are refused with the names of both.
#include "core/json.hpp"

#include <span>
#include <string>

namespace tolvane::model_changes::combine {

struct CombineMember {
  std::string name;  // only for messages and "combined_from"
  std::string scenario_type;
  json::value parameters;  // as stored; normalized here
};

// The combined parameters, "combined_from" (the names in order) last. Throws BadRequest
// naming the scenarios involved, or "These scenarios don't change anything together."
json::object combine_modifications(std::span<const CombineMember> members);

}  // namespace tolvane::model_changes::combine
