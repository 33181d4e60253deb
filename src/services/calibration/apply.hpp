#pragma once
#include "core/file_env.hpp"

// Writing a calibration's best values into the project's .rvp, after a backup copy.
#include <filesystem>
#include <string>

namespace tolvane::calibration {

// "20250301-081530-250": the UTC time to the millisecond, as backup names carry it.
std::string backup_stamp();

// Copies `source` into a new file "{name}.{stamp}.bak" of `backups_dir`, or
// "{name}.{stamp}-2.bak", "-3" and so on when that name is taken. The file is created
// exclusively, so two copies made at once never share a name, and flushed with its folder
// before it returns: it is the only copy of the old values. Throws AppError Io.
std::filesystem::path create_backup(files::Env& env, const std::filesystem::path& backups_dir, const std::string& name,
                                    const std::string& stamp, const std::filesystem::path& source);

}  // namespace tolvane::calibration
