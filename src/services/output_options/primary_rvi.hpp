#pragma once
// The .rvi the output options read and rewrite.
#include "services/project_store/project_store.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace tolvane::output_options {

// The project's primary .rvi, else the one the model folder suggests, as a plain name in
// the model folder: a recorded name that holds folders is cut to its last component, so
// the rewrite never leaves the model folder.
inline std::optional<std::string> primary_rvi_name(const project_store::Project& project, const std::filesystem::path& model_dir) {
  std::optional<std::string> name = project.primary_rvi ? project.primary_rvi : project_store::infer_primary_rvi(model_dir);
  if (!name) return std::nullopt;
  std::filesystem::path file = std::filesystem::path(*name).filename();
  if (file.empty() || file == "." || file == "..") return std::nullopt;
  return file.string();
}

}  // namespace tolvane::output_options
