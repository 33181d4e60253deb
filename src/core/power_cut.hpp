#pragma once
// What a power cut leaves on the disk, for FaultPlanEnv's "powercut" plans: the watched
// trees as they stood when watched, the flushes the environment made since, and from both
// the disk after the cut. A write not flushed is lost (the old bytes, or no file), and so
// is every entry made or removed since its folder's last flush; a file changed beside the
// environment counts as never flushed.
#include "core/atomic_write.hpp"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::files {

class PowerCut {
 public:
  // A folder (no bytes) or a file of a watched tree.
  struct Entry {
    bool folder = false;
    std::string bytes;
  };
  using Tree = std::map<std::filesystem::path, Entry>;

  // Reads the tree under `root` as it stands: what a lost change falls back to.
  void watch(const std::filesystem::path& root);

  // The environment's changes, once made.
  void wrote(const std::filesystem::path& file, Flush flush);
  void renamed(const std::filesystem::path& from, const std::filesystem::path& to);
  // A folder's removal is flushed (it is renamed aside first), a file's is not.
  void removed(const std::filesystem::path& path, bool folder);
  void made_folder(const std::filesystem::path& folder, Flush flush);

  // The disk after a cut now, kept for restore(); later changes no longer count.
  void cut();
  bool came() const;
  // Makes the watched trees what the cut left.
  void restore() const;

 private:
  // Of a path the environment changed: whether its bytes, and its entry in its folder, are
  // on the disk.
  struct Durability {
    bool bytes = false;
    bool entry = false;
    bool gone = false;
  };
  void flushed_folder(const std::filesystem::path& folder);
  bool survives(const std::filesystem::path& path, const Tree& now) const;
  bool entry_kept(const std::filesystem::path& path) const;

  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> roots_;
  Tree before_;
  std::map<std::filesystem::path, Durability> changed_;
  std::optional<Tree> after_;
};

}  // namespace tolvane::files
