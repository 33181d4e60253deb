#pragma once
// Reading a file that must be a regular one, where the caller also needs to know which file
// it read: one descriptor answers both, in place of a look at the path before the read.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tolvane::files {

// A regular file's bytes and which file it is (its device and inode, for telling one file
// under two spellings).
struct RegularFile {
  std::string bytes;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Reads a whole regular file: nullopt when it is anything else (a pipe is not waited on, a
// folder not read) or cannot be read.
std::optional<RegularFile> try_read_regular_file(const std::filesystem::path& path);

// Reads a whole regular file, opened without waiting: Conflict "{name} is not a regular
// file" for a pipe, socket or device; Io naming the file and the system's error otherwise
// (a folder: EISDIR).
std::string read_regular_file(const std::filesystem::path& path);

}  // namespace tolvane::files
