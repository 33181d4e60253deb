#pragma once
// Whether an import that takes the place of a gauge's old data leaves Raven with less of the
// model's run covered than the old data gave: the sentence the user confirms before such a
// write. Reads the replaced files; writes nothing.
#include "services/data_pipeline/coverage.hpp"
#include "services/data_pipeline/dataset.hpp"
#include "services/data_pipeline/rvt_wiring.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::data_pipeline {

// "Stratford.rvt now covers 2002-10-01 to 2004-09-30; the new file ends 2003-03-31, so Raven
// would not start: …" (last days inclusive): for the first linked file of the gauge whose data the new
// file replaces and that covers more of `window` than the new file's forcing series do.
// Nothing without a window, a replaced file or such a shortfall.
std::optional<std::string> shorter_period(const std::optional<SimulationWindow>& window, const GaugeChange& change,
                                          const std::filesystem::path& model_dir,
                                          const std::vector<const Series*>& forcing, std::string_view timestep);

}  // namespace tolvane::data_pipeline
