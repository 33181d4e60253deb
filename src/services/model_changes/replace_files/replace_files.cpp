/*
 * Turns a scenario's JSON list into target and upload pairs, then checks and copies them one at a
 * time, so a bad entry is found only when its turn comes.
 */
#include "services/model_changes/replace_files/replace_files.hpp"

#include "core/app_error.hpp"
#include "core/file_env.hpp"
#include "services/model_changes/model_queries.hpp"
#include "services/model_changes/modifications.hpp"

#include <system_error>

namespace tolvane::model_changes::replace_files {

namespace fs = std::filesystem;

namespace {

// An error during the check counts as no file, so callers answer with their own message instead of
// a filesystem exception.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

std::vector<Replacement> replacements(const json::object& normal) {
  std::vector<Replacement> out;
  const json::value* list = json::find(normal, keys::kReplaceFiles);
  if (!list || !list->is_array()) return out;
  for (const auto& entry : list->get_array()) {
    if (!entry.is_object()) continue;
    const auto target = json::get_string(entry.get_object(), "target");
    const auto file = json::get_string(entry.get_object(), "file");
    if (target && file) out.push_back({*target, *file});
  }
  return out;
}

std::size_t apply_replacements(const fs::path& model_dir, const std::optional<fs::path>& files_dir,
                               const std::vector<Replacement>& list) {
  // Tested before the folder, so a scenario without replacements needs no files folder.
  if (list.empty()) return 0;
  if (!files_dir) throw AppError::bad_request("This scenario's replacement files aren't available.");
  for (const auto& entry : list) {
    // Cleaned before joining: `/` with an absolute right side would discard the model folder.
    const std::string rel = clean_relative(entry.target);
    const fs::path destination = model_dir / rel;
    if (!is_file(destination)) throw AppError::bad_request("The model has no file " + rel + " to replace.");
    const fs::path source = *files_dir / clean_relative(entry.file);
    if (!is_file(source)) throw AppError::bad_request("The replacement for " + rel + " is missing. Upload it again.");
    files::env().copy(source, destination, files::Flush::None);
  }
  // Counts entries, not distinct files: a target listed twice adds 2.
  return list.size();
}

}  // namespace tolvane::model_changes::replace_files
