#pragma once
// A name from a model file, opened as Raven opens it on Linux: relative to the model
// folder, byte for byte. Where that finds nothing, the near misses users make are told
// apart: a Windows backslash, a name whose letter case differs from the file on disk.
#include "services/model_reader/model_reader.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvane::model_reader {

struct Resolved {
  std::filesystem::path path;       // model folder / name, or the name when absolute
  std::filesystem::path real_path;  // links followed; empty when nothing is there
  Problem problem = Problem::None;
  std::string disk_name;  // CaseMismatch: the name as the files on disk spell it
  std::string corrected;  // Backslash: the name with "/" that leads to a file
  bool link = false;
  bool outside = false;
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// `real_model_dir` is the model folder with its links followed (where "outside" starts).
Resolved resolve(const std::filesystem::path& model_dir, const std::filesystem::path& real_model_dir,
                 std::string_view name);

// The label of a path: relative to the model folder with "/" inside it, else whole; valid UTF-8.
std::string label_of(const std::filesystem::path& model_dir, const std::filesystem::path& path);

}  // namespace tolvane::model_reader
