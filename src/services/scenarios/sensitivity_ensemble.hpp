#pragma once
// Parameter-sensitivity ensembles: multipliers drawn by Latin-hypercube sampling inside
// each parameter's range, one member parameters object per sample.
#include "core/json.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tolvane::scenarios {

inline constexpr std::size_t kDefaultEnsembleSize = 8;
inline constexpr std::size_t kMinEnsembleSize = 2;
inline constexpr std::size_t kMaxEnsembleSize = 20;

// The ensemble size asked by "num_samples" (a number, or a numeric text read as written),
// 8 when unreadable, truncated and clamped to 2..20.
std::size_t ensemble_size(const json::object& parameters);

// A non-empty "parameters" array, a non-empty "ranges" object and no "member_index" (a
// member is never expanded again).
bool should_expand_sensitivity(const json::object& parameters);

// One member per sample, each a copy of the request with "parameter_changes",
// "parameter_mode", "sampling_method", "num_samples", "ensemble_group", "member_index" and
// "member_count" set; empty when no listed parameter has a range of two bounds. With a
// seed the draw repeats exactly; without one it is keyed from the system's random source,
// and AppError Internal is thrown when that can't be read.
std::vector<json::object> expand_sensitivity_members(const json::object& parameters,
                                                     std::optional<std::uint64_t> seed = std::nullopt);

}  // namespace tolvane::scenarios
