#include "core/backup_file.hpp"

#include "core/time.hpp"

#include <fmt/format.h>

namespace tolvane::files {

std::string backup_stamp() { return timefmt::file_stamp(timefmt::now(), timefmt::Fraction::Millis); }

namespace fs = std::filesystem;

fs::path write_backup(Env& env, const fs::path& backups_dir, const std::string& name, const std::string& stamp,
                      const fs::path& source) {
  env.make_folder(backups_dir, Flush::Durable);
  // The name is taken by an empty file first, which the copy then replaces whole: the
  // source is streamed, never held in memory, however large.
  fs::path candidate = backups_dir / fmt::format("{}.{}.bak", name, stamp);
  for (int n = 2; !env.create_new(candidate, "", Flush::Durable); ++n)
    candidate = backups_dir / fmt::format("{}.{}-{}.bak", name, stamp, n);
  try {
    env.copy(source, candidate);
  } catch (...) {
    env.try_remove(candidate);
    throw;
  }
  return candidate;
}

}  // namespace tolvane::files
