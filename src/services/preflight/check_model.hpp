#pragma once
// The pre-run checks: what in a Raven model folder would make Raven stop at once, found
// without running it.
#include "core/json.hpp"
#include "services/preflight/syntax.hpp"

#include <filesystem>
#include <string_view>

namespace tolvane::preflight {

// The end of the warning for a file that lies neither in nor beside the model folder.
inline constexpr std::string_view kLiesOutside = " lies outside the model folder and the folders beside it";

// What the pre-run checks found: errors (each would stop Raven) then warnings, each list
// holding issue objects in the order the problems were found.
struct Report {
  json::array errors;
  json::array warnings;
};

// Checks the model whose primary .rvi is "{stem}.rvi" in the folder: the five main files
// (or the ones the .rvi names instead), the files reached through :RedirectToFile, the
// dates, durations and time steps in all of them, and NetCDF input. Never throws: files
// that cannot be read are passed over, and a missing one is reported where it is named.
Report check_model(const std::filesystem::path& model_dir, std::string_view stem);

}  // namespace tolvane::preflight
