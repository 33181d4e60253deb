#pragma once
// The global settings file and preferences.
#include <filesystem>
#include <memory>
#include <optional>

namespace tolvane {

class SettingsStore {
 public:
  // Reads the settings file under the store root, or creates it with the defaults.
  static std::shared_ptr<SettingsStore> load_or_default(const std::filesystem::path& store_root);

  explicit SettingsStore(std::filesystem::path file) : file_(std::move(file)) {}
  const std::filesystem::path& file() const { return file_; }

  // The Raven executable in use: the configured path, else the environment's, else the
  // first hit of the built-in search.
  std::optional<std::filesystem::path> raven_executable() const;

 private:
  std::filesystem::path file_;
};

namespace settings {
// Resolves the Raven executable and runs its version probe once, filling the caches.
void detect_raven_version(const SettingsStore& store);
}  // namespace settings

}  // namespace tolvane
