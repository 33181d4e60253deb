#pragma once
// The one rule for "has this file changed since": what identifies one version of a file,
// for every cache and staleness check that keeps what it read from a file.
#include <compare>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>

struct stat;

namespace tolvane::files {

// Any write gives a later change time (which no program can set back), a replacement
// another inode or device.
struct FileVersion {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modified_ns = 0, changed_ns = 0;
  auto operator<=>(const FileVersion&) const = default;
};

FileVersion version_of(const struct stat& st);
// Through links; none when the file cannot be examined (a missing file).
std::optional<FileVersion> version_of(const std::filesystem::path& file);

// A file changed within this long of a moment may change again within the same tick of
// the file system's clock and keep its stamp.
inline constexpr std::int64_t kSettledNs = 1'000'000'000;

std::int64_t now_ns();
// Whether the version was last changed at least kSettledNs before `moment_ns` (now_ns()):
// what was read of the file from that moment on is then what the version stands for.
bool settled_before(const FileVersion& version, std::int64_t moment_ns);
// The version of a file that has not changed for kSettledNs; none otherwise or when it
// cannot be examined. Taken before the read it stands for.
std::optional<FileVersion> settled_version(const std::filesystem::path& file);

}  // namespace tolvane::files
