#pragma once
// Parameter values of a scenario: set to given values or multiplied by factors in the
// model's .rvp, through the .rvp document, so that layout, comments and line endings stay.
#include "core/json.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::model_changes::parameters {

// Exactly "absolute" in any ASCII case sets values; any other mode multiplies.
bool is_absolute_mode(std::string_view mode);

// Sets (absolute mode) or scales every parameter of `parameters` (NAME or NAME::CLASS →
// JSON number; other values are passed over) in the .rvp of the folder, and answers how
// many values were rewritten. The file is written only when a value changed. Throws
// NotFound "No .rvp file found", BadRequest "Parameter(s) not found in the model: {}"
// naming every unknown name before anything is written, and the document's Io errors.
std::size_t apply_parameters(const std::filesystem::path& model_dir, const std::optional<std::string>& primary_rvi,
                             const json::object& parameters, std::string_view mode);

}  // namespace tolvane::model_changes::parameters
