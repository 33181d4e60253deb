#pragma once
// Carrying out a scenario's modifications on a model folder, in place, in a fixed order:
// replacement files, simulation period, climate, land use, parameter values, water use.
// Callers work on a fresh scratch copy of the model they made themselves: nothing is
// rolled back when a step fails, applying twice applies everything twice, and no write is
// flushed to disk (a power cut leaves the copy only to be thrown away). No state,
// no lock: calls for different folders may run at the same time.
#include "core/json.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::scenario_apply {

// One stored upload to copy over a model file.
struct Replacement {
  std::string target;  // the model file, relative to the model folder
  std::string file;    // the stored upload, relative to the scenario's files folder
  bool operator==(const Replacement&) const = default;
};

// The "replace_files" entries that are objects with a text "target" and a text "file", in
// order; others are passed over.
std::vector<Replacement> replacements(const json::object& normal);

// Copies each stored file over its target and answers how many were replaced. Throws
// BadRequest when the files folder is missing, a path isn't a plain relative path, a
// target isn't a file of the model or a stored file is missing; Io when a copy fails.
// Earlier targets stay replaced.
std::size_t apply_replacements(const std::filesystem::path& model_dir,
                               const std::optional<std::filesystem::path>& files_dir,
                               const std::vector<Replacement>& list);

// Rewrites the primary .rvi's :StartDate, :EndDate and :Duration lines for a simulation
// from the start day through the end day, after checking that the forcing covers them;
// answers "period {start} to {end}". Throws NotFound "No .rvi file found", BadRequest
// when the forcing doesn't cover the period or the .rvi has no :StartDate, Io.
std::string apply_period(const std::filesystem::path& model_dir, const std::optional<std::string>& primary_rvi,
                         std::chrono::year_month_day start, std::chrono::year_month_day end);

// Normalizes the parameters and carries out every modification they ask for; answers the
// notes of the steps joined by ", " ("2 files replaced, period 2001-01-01 to 2005-12-31,
// 12 parameter values changed"; a count of one takes the singular). Throws the first step's AppError, and BadRequest "This
// scenario has no modifications to apply." when no step did anything.
std::string apply_modifications_with(const std::filesystem::path& model_dir,
                                     const std::optional<std::string>& primary_rvi, std::string_view scenario_type,
                                     const json::value& parameters,
                                     const std::optional<std::filesystem::path>& files_dir);

}  // namespace tolvane::scenario_apply
