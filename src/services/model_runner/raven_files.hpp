#pragma once
// The two facts the runner needs of Raven's output folder, read through the results
// service: the hydrograph file, and the summary of Raven's own error log.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::model_runner {

struct ErrorsSummary {
  std::string severity;  // "error", "warning" or "info"
  std::optional<std::string> message;
};

// Raven's hydrograph CSV in the folder, if any.
std::optional<std::filesystem::path> hydrograph_file(const std::filesystem::path& output_dir);
// The summary of an error log's text; none when it holds no entries.
std::optional<ErrorsSummary> raven_errors_summary(std::string_view text, std::string_view file_name);

}  // namespace tolvane::model_runner
