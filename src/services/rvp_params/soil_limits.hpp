#pragma once
// Raven 4.12 stops a run whose wilting point lies above the field capacity ("Wilting point
// saturation (SAT_WILT) is greater than field capacity (FIELD_CAPACITY) for one or more soil
// classes, leading to negative tension storage"); equal values run. Ranges that vary them
// are kept apart so that no run of a batch fails on it.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvane::rvp_params {

class RvpDocument;

struct AskedRange {
  std::string_view name;  // "SAT_WILT" or "SAT_WILT::CLASS", in any ASCII case
  double lower = 0;
  double upper = 0;
};

// The largest SAT_WILT the document's field capacities leave every run of: its smallest
// FIELD_CAPACITY; none without one.
std::optional<double> largest_wilting_point(const RvpDocument& document);

// The sentence refusing ranges under which a run may have SAT_WILT above FIELD_CAPACITY
// (SAT_WILT's largest value against FIELD_CAPACITY's smallest, each from the ranges asked
// or else from the document), with what to set instead; none when they keep apart.
std::optional<std::string> wilting_above_capacity(const RvpDocument& document, std::span<const AskedRange> ranges);

}  // namespace tolvane::rvp_params
