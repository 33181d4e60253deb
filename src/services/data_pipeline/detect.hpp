#pragma once
// Which kind of source an upload is, decided from its name and its header names: an
// existing Raven file, a climate station export, a hydrometric export, a reanalysis
// extract or any other table.
#include "core/json.hpp"
#include "services/tabular/parsed_file.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::data_pipeline {

// The source profile: kind, confidence, label, description, suggested role, detected
// columns, suggested mappings, station, time step and warnings. Reads the upload, except
// a Raven file (.rvt, .tb0), which is known by its name alone. Throws the reader's
// AppError.
json::value detect_profile(std::string_view bytes, std::string_view file_name, const tabular::ReadOptions& options);

// --- The steps, for callers that read the upload themselves.

// True for names ending in ".rvt" or ".tb0" (any case).
bool is_raven_file_name(std::string_view file_name);
// The profile of an existing Raven file.
json::value existing_raven_profile(std::string_view file_name);
// The profile of an upload already read; looks at the header names and the first 50 rows.
json::value detect_profile(const tabular::ParsedFile& parsed, std::string_view file_name);
// The same with the keys of the table's headers (tabular::normalize_cols) already made.
json::value detect_profile(const tabular::ParsedFile& parsed, const std::vector<std::string>& keys,
                           std::string_view file_name);

}  // namespace tolvane::data_pipeline
