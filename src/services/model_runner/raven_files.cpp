/*
 * Forwards the hydrograph search to the results service and turns the JSON issue from raven_log
 * into a plain struct, so callers handle no JSON.
 */
#include "services/model_runner/raven_files.hpp"

#include "services/raven_log/raven_errors.hpp"
#include "services/results/hydrographs.hpp"

namespace tolvane::model_runner {

namespace fs = std::filesystem;

std::optional<fs::path> hydrograph_file(const fs::path& output_dir) { return results::find_hydrograph_file(output_dir); }

std::optional<ErrorsSummary> raven_errors_summary(std::string_view text, std::string_view file_name) {
  auto issue = raven_log::raven_errors_issue(text, file_name);
  if (!issue) return std::nullopt;
  // A missing severity becomes an empty string, while a missing message stays empty as an
  // optional.
  return ErrorsSummary{json::get_string(*issue, "severity").value_or(""), json::get_string(*issue, "message")};
}

}  // namespace tolvane::model_runner
