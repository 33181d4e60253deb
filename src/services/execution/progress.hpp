#pragma once
// A run's progress from what Raven prints: one YYYY-MM-DD line per simulated month, after
// some hundred lines of header, and an end-of-simulation line.
#include "services/model_reader/window.hpp"

#include <optional>
#include <string_view>

namespace tolvane::execution {

// The progress after one more output line: 0.95 at the end of the simulation; with a
// window, a dated line sets 0.05 + 0.85 x the share of the window simulated; without one,
// every line adds 0.01 up to 0.9. It never goes down.
double progress_after(double progress, std::string_view line, const std::optional<model_reader::SimulationWindow>& window);

}  // namespace tolvane::execution
