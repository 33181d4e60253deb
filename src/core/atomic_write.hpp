#pragma once
// The one atomic file write: write a temporary file beside the target, flush it to disk,
// then rename it over the target, so that a reader sees the old bytes or the new ones.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::files {

// Throws AppError (Io) on failure; the target is then left as it was.
// A target that is a symbolic link is replaced by a regular file.
void atomic_write(const std::filesystem::path& target, std::string_view bytes);
// The same, but a symbolic link stays one: the file it points to gets the new bytes.
void atomic_write_through_link(const std::filesystem::path& path, std::string_view bytes);
// Reads a whole file; throws AppError (Io).
std::string read_file(const std::filesystem::path& path);
// Reads a whole file; nullopt when it cannot be opened or read.
std::optional<std::string> try_read_file(const std::filesystem::path& path);

}  // namespace tolvane::files
