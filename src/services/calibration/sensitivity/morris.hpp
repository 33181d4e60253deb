#pragma once
// The Morris method (elementary effects): r random trajectories through a grid of p levels
// on the unit cube, one parameter moved at a time; r x (k + 1) evaluations.
#include "services/calibration/random_stream.hpp"
#include "services/calibration/sensitivity/context.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tolvane::calibration::sensitivity {

// The grid: p levels, the step Δ = p / (2 (p - 1)) and the highest start level.
struct MorrisGrid {
  std::uint32_t levels;
  double delta;
  std::uint32_t highest_start;
};
// "n_levels" as a non-negative integer clamped to 2..12, else 4.
MorrisGrid morris_grid(const json::object& options);

// Reads "n_levels"; r trajectories. Ranked by "mu_star".
boost::asio::awaitable<MethodResult> morris(SensitivityContext& context, const std::vector<std::string>& names,
                                            const json::object& options, std::uint32_t r, RandomStream& rng);

}  // namespace tolvane::calibration::sensitivity
