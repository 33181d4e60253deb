#pragma once
// The one backup writer: the copy of a file kept before a change replaces it, under the
// one naming rule of the backups folders.
#include "core/file_env.hpp"

#include <filesystem>
#include <string>

namespace tolvane::files {

// "20250301-081530-250": the UTC time to the millisecond, as backup names carry it.
std::string backup_stamp();

// Copies `source` into a new file "{name}.{stamp}.bak" of `backups_dir` (made when
// missing), or "{name}.{stamp}-2.bak", "-3" and so on when that name is taken. The name is
// taken exclusively, so two copies made at once never share one, and the copy is flushed
// with its folder before it returns: it may be the only copy of the old values. Throws
// AppError Io.
std::filesystem::path write_backup(Env& env, const std::filesystem::path& backups_dir, const std::string& name,
                                   const std::string& stamp, const std::filesystem::path& source);

}  // namespace tolvane::files
