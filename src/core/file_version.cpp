/*
 * Reduces what stat reports about a file to a comparable version, so that a later look at the same
 * path can show a change. Stamps pair a path with its version and are checked by examining the
 * path again. The settled test holds the version's times against the wall clock.
 */
#include "core/file_version.hpp"

#include "core/version_cache.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace tolvane::files {

namespace {

std::int64_t nanoseconds(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

}  // namespace

FileVersion version_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

std::optional<FileVersion> version_of(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return version_of(st);
}

std::int64_t now_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

bool settled_before(const FileVersion& version, std::int64_t moment_ns) {
  // The later of the two times counts: a change at 5.0 s is settled at 6.0 s but not at 5.9 s.
  return moment_ns - std::max(version.modified_ns, version.changed_ns) >= kSettledNs;
}

std::optional<FileVersion> settled_version(const std::filesystem::path& file) {
  const auto version = version_of(file);
  if (!version || !settled_before(*version, now_ns())) return std::nullopt;
  return version;
}

Stamp stamp_of(const std::filesystem::path& path) { return {path, version_of(path)}; }

bool unchanged(const Stamps& stamps) {
  return std::all_of(stamps.begin(), stamps.end(), [](const Stamp& s) { return stamp_of(s.path) == s; });
}

}  // namespace tolvane::files
