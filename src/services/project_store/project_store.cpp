/*
 * Picks the store's root folder and creates, empties or names folders beneath it; creation and
 * removal pass an error_code that is then dropped, so a file system failure there goes unreported.
 */
#include "services/project_store/project_store.hpp"

#include <cstdlib>
#include <system_error>

namespace tolvane {

namespace fs = std::filesystem;

fs::path ProjectStore::default_root() {
  if (const char* dir = std::getenv("RAVEN_PROJECT_STORE_DIR"); dir && *dir) return fs::path(dir);
  const char* home = std::getenv("HOME");
  fs::path base = home && *home ? fs::path(home) : fs::current_path();
  fs::path current = base / ".tolvane";
  fs::path legacy = base / ".raven-gui";
  std::error_code ec;
  // With both folders present, or neither, the choice is .tolvane.
  if (!fs::exists(current, ec) && fs::is_directory(legacy, ec)) return legacy;
  return current;
}

ProjectStore::ProjectStore(fs::path root) : root_(std::move(root)) {
  std::error_code ec;
  fs::create_directories(root_ / "projects", ec);
}

fs::path ProjectStore::scratch_dir() const { return root_ / "runs"; }

void ProjectStore::purge_scratch() const {
  std::error_code ec;
  // Removed whole, then made again, so the folder ends up empty but present.
  fs::remove_all(scratch_dir(), ec);
  fs::create_directories(scratch_dir(), ec);
}

}  // namespace tolvane
