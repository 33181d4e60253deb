#pragma once
// Replacement files of a scenario: stored uploads copied over model files.
#include "core/json.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::model_changes::replace_files {

// One stored upload to copy over a model file.
struct Replacement {
  std::string target;  // the model file, relative to the model folder
  std::string file;    // the stored upload, relative to the scenario's files folder
  bool operator==(const Replacement&) const = default;
};

// The "replace_files" entries that are objects with a text "target" and a text "file", in
// order; others are passed over.
std::vector<Replacement> replacements(const json::object& normal);

// Copies each stored file over its target and answers how many were replaced. Throws
// BadRequest when the files folder is missing, a path isn't a plain relative path, a
// target isn't a file of the model or a stored file is missing; Io when a copy fails.
// Earlier targets stay replaced.
std::size_t apply_replacements(const std::filesystem::path& model_dir,
                               const std::optional<std::filesystem::path>& files_dir,
                               const std::vector<Replacement>& list);

}  // namespace tolvane::model_changes::replace_files
