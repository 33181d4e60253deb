#pragma once
// Several files changed all or nothing, also across a kill of the process or a power cut:
// the new contents are staged beside their targets and the originals kept, a record of
// the change is written, and only then are the staged files renamed onto their targets.
// At the next start finish_changes rolls a change whose record is left forward when every
// staged file is still there, else back.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::files {

class Env;

class ChangeSet {
 public:
  // How a target that is a symbolic link is changed: replaced by a regular file, as the
  // atomic write does, or kept, the file it points to changed, as atomic_write_through_link.
  enum class Links { Replace, Follow };
  // `record` is the file of the change's record (its folder is created); `what` says the
  // change in words for the sentence of finish_changes ("applying the scenario “Warm”").
  // Every file is changed through `env`, which must outlive the change.
  ChangeSet(Env& env, std::filesystem::path record, std::string what, Links links = Links::Replace);
  // The target gets the bytes of the file `from`. The original goes to `backup` when one
  // is given, else beside the target for the time of the change.
  void replace(const std::filesystem::path& target, const std::filesystem::path& from,
               std::optional<std::filesystem::path> backup = std::nullopt);
  // The target gets these bytes.
  void replace_with(const std::filesystem::path& target, std::string bytes,
                    std::optional<std::filesystem::path> backup = std::nullopt);
  // Makes the change. Throws the first failure with every target as it was.
  void commit();
  // The environment the change goes through, for the writes that come with it.
  Env& env() const { return env_; }

 private:
  struct Entry {
    std::filesystem::path target;
    std::optional<std::filesystem::path> from;
    std::string bytes;
    std::optional<std::filesystem::path> backup;
    bool own_backup = false;
    bool had_original = false;
    std::filesystem::path staged;
  };
  Env& env_;
  std::filesystem::path record_;
  std::string what_;
  Links links_;
  std::vector<Entry> entries_;
};

// Finishes the changes whose records are in `folder` and removes the records; one
// sentence per change, saying what was done. Failures are logged and left for the next
// start.
std::vector<std::string> finish_changes(Env& env, const std::filesystem::path& folder);

}  // namespace tolvane::files
