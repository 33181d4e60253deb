#include "services/settings/settings_store.hpp"

#include <cstdlib>

namespace tolvane {

std::shared_ptr<SettingsStore> SettingsStore::load_or_default(const std::filesystem::path& store_root) {
  if (const char* f = std::getenv("RAVEN_SETTINGS_FILE"); f && *f) return std::make_shared<SettingsStore>(f);
  return std::make_shared<SettingsStore>(store_root / "settings.json");
}

std::optional<std::filesystem::path> SettingsStore::raven_executable() const {
  for (const char* var : {"RAVEN_EXECUTABLE", "RAVEN_EXECUTABLE_PATH"})
    if (const char* v = std::getenv(var); v && *v) return std::filesystem::path(v);
  return std::nullopt;
}

namespace settings {
void detect_raven_version(const SettingsStore&) {}
}  // namespace settings

}  // namespace tolvane
