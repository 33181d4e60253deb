#pragma once
// Finding the files a model refers to the way Raven would on a case-sensitive file system,
// while noticing names that only differ in letter case.
#include "core/json.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::preflight {

struct Located {
  enum class Kind { Exact, CaseMismatch, Missing };

  Kind kind = Kind::Missing;
  // Exact and CaseMismatch: the file, spelled as on disk.
  std::filesystem::path path;
  // CaseMismatch: the on-disk name of the last path component whose case differed.
  std::string disk_name;
  // Exact and CaseMismatch: which file it is, as the look that found it saw it (a file
  // reached under two spellings has one device and inode).
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  static Located exact(std::filesystem::path p) { return {Kind::Exact, std::move(p), {}}; }
  static Located case_mismatch(std::filesystem::path p, std::string name) {
    return {Kind::CaseMismatch, std::move(p), std::move(name)};
  }
  static Located missing() { return {}; }
  bool found() const { return kind != Kind::Missing; }
};

// The entries of each folder, listed once: a model's folders do not change while it is
// checked, and a data file of hundreds of redirects to names that differ in case (or that
// are missing) would otherwise list its folder once for each.
class FolderListings {
 public:
  // The folder's entry names in listing order; none when it cannot be listed.
  const std::vector<std::string>& of(const std::filesystem::path& folder);

 private:
  std::map<std::filesystem::path, std::vector<std::string>> listed_;
};

// Looks a file reference up under the first base folder, then the second. Backslashes
// count as "/". An exact hit at either base wins; otherwise the first hit that needed a
// case-insensitive match; otherwise Missing. Absolute references are only tested as they
// stand. Folders searched for a name in another case are listed through `listings`.
Located locate(const std::filesystem::path& first_base, const std::filesystem::path& second_base,
               std::string_view reference, FolderListings& listings);
Located locate(const std::filesystem::path& first_base, const std::filesystem::path& second_base,
               std::string_view reference);

// Appends the error for a reference whose letter case differs from the file on disk.
void case_mismatch(json::array& issues, std::string_view reference, std::string_view actual, std::string_view file,
                   std::optional<std::uint64_t> line);

// How a file is named in issues: relative to the model folder when inside it, else the
// whole path; invalid UTF-8 replaced, and "/" as the only separator.
std::string file_label(const std::filesystem::path& model_dir, const std::filesystem::path& file);

}  // namespace tolvane::preflight
