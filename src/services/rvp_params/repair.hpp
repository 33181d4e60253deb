#pragma once
// Converts a legacy .rvp (bare "NAME value" lines between ":Parameters" and
// ":EndParameters") into the parameter-table layout of the shared .rvp template, keeping
// every value and a backup of the old file.
#include "core/json.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::files {
class Env;
}  // namespace tolvane::files

namespace tolvane::rvp_params {

// The .rvp text of the model-file catalogue ("/files/rvp/content"); throws Internal
// "Missing shared RVP template." when it is not a string.
std::string rvp_template_text(const json::value& catalogue);

// Repairs the model's .rvp at `rvp`. A file that already has a ":SoilParameterList" is left alone. Otherwise the old
// file is copied to "{uuid}.rvp.bak" in `backups_dir` (created when missing) and the new
// text, made from `template_text` with today's local date, replaces it atomically.
// The caller holds the application's write lock. Throws AppError.
json::object repair_visual_format(files::Env& env, const std::filesystem::path& rvp, const std::filesystem::path& backups_dir, std::string_view template_text);

}  // namespace tolvane::rvp_params
