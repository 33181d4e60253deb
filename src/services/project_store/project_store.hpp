#pragma once
// The store folder and the registry of projects.
#include <filesystem>

namespace tolvane {

class ProjectStore {
 public:
  // RAVEN_PROJECT_STORE_DIR when set and not empty, else ".tolvane" in the home folder
  // (or the legacy ".raven-gui" when only it exists).
  static std::filesystem::path default_root();

  // Creates the store's registry and projects folders; failures are ignored.
  explicit ProjectStore(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path scratch_dir() const;
  // Empties the scratch folder; failures are ignored.
  void purge_scratch() const;

 private:
  std::filesystem::path root_;
};

}  // namespace tolvane
