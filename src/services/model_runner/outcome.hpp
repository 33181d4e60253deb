#pragma once
// How a finished Raven run is judged. Raven exits 0 even on fatal input errors, so the
// exit code alone says little: its error log, its standard error and the presence of a
// hydrograph file decide.
#include "services/raven_log/raven_errors.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::model_runner {

struct RunOutcome {
  std::vector<std::string> warnings;
  std::optional<std::string> error;  // why the run is not a success; absent on success
  bool exited = true;                // false when a signal ended the process
  std::int32_t exit_code = 0;        // 0 when a signal ended it
  bool succeeded = false;            // exactly when `error` is absent
  bool cancelled = false;
};

inline constexpr std::string_view kNoHydrographError =
    "Raven produced no hydrograph output file: looked for Hydrographs.csv and Hydrographs.tb0 (with or without the "
    "run name before them) in the output folder";

// What Raven's standard error said when it stopped before writing its error log in full:
// the text after "Error Statement:" (for example "Cannot find or read .rvi file").
std::optional<std::string> early_exit_statement(std::string_view stderr_line);

// Classifies a finished process from its exit and the output folder. `early_statement`
// is what early_exit_statement found on standard error, if anything.
RunOutcome evaluate_outcome(bool exited, std::int32_t exit_code, const std::filesystem::path& output_dir,
                            const std::optional<std::string>& early_statement = std::nullopt,
                            const raven_log::OutsideFiles& outside = {});

// Raven's warning that it wrote into the folder given on its command line, not into the
// .rvi's :OutputDirectory, as a line of its own; none when the log holds no such warning.
std::optional<std::string> output_directory_notice(std::string_view errors_text);
// The same read from the output folder's Raven_errors.txt.
std::optional<std::string> output_directory_notice_in(const std::filesystem::path& output_dir);

// Whether the .rvi, with the files it redirects to, turns hydrograph output off (a
// ":SuppressOutput" command).
bool output_suppressed(const std::filesystem::path& model_dir, std::string_view stem);

// "Stopped after 1.5 minutes: the run reached the time limit set in Settings → Simulation."
std::string time_limit_message(std::chrono::seconds limit);

}  // namespace tolvane::model_runner
