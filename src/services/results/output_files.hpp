#pragma once
// Raven's output files in a project's output folder: finding one by the ending of its
// name, listing the folder, and reading one file as text for the interface.
#include "core/json.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::results {

// Files larger than this are not sent to the interface.
inline constexpr std::uintmax_t kMaxShownFileBytes = 50ull * 1024 * 1024;

// The regular file whose name ends in "diagnostics.csv" (ASCII case ignored), first by
// byte order of the name. Never fails.
std::optional<std::filesystem::path> find_diagnostics_file(const std::filesystem::path& output_dir);
// The watershed storage file: "WatershedStorage.csv", else the entry whose name ends in
// "watershedstorage.csv" (ASCII case ignored), first by byte order of the name; or the same
// ending ".tb0" (Raven's EnSim output) where there is no CSV or where it is newer.
// `regular_only` follows links and passes over anything but regular files. Never fails.
std::optional<std::filesystem::path> find_watershed_storage_file(const std::filesystem::path& output_dir,
                                                                 bool regular_only = false);

// {"filename", "size", "modified", "path"} for each regular file of the folder results are
// read from (results_dir: the last completed run's).
json::array list_result_files(const project_store::ProjectStore& store, std::string_view project_id);
// {"filename", "content", "size", "modified"} of one file directly in that folder.
json::object read_output_file(const project_store::ProjectStore& store, std::string_view project_id, std::string_view filename);

}  // namespace tolvane::results
