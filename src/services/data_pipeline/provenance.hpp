#pragma once
// The provenance record beside each stored series file (what the series is, where it came
// from, when it was imported), the listing of a project's records, and the pipeline
// manifest of a preparation of Raven input.
#include "core/json.hpp"
#include "services/data_pipeline/data_folder.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::files {
class Env;
}  // namespace tolvane::files

namespace tolvane::data_pipeline {

// x.csv has the record x.provenance.json (a name without extension gets the suffix).
std::filesystem::path provenance_path(const std::filesystem::path& csv_path);

// The Raven column, attach role and units a semantic type stands for.
struct RavenTarget {
  std::string raven_column;
  std::string attach_role;
  std::string units;
};
RavenTarget raven_target(std::string_view semantic_type, const std::optional<std::string>& temperature_role);

struct ProvenanceFields {
  // The stored file relative to the workspace, "/" separated: "data/{stem}.csv".
  std::string file;
  std::string semantic_type;
  std::size_t record_count = 0;
  std::string source;
  std::optional<std::string> temperature_role;
  // The Raven variable the series holds when the caller knows it; else derived.
  std::optional<std::string> raven_column;
  // Appended in order, except nulls and keys already present.
  const json::object* extra = nullptr;
};

// Writes the record of the stored file atomically and returns it. Throws AppError (Json, Io).
json::object write_provenance(files::Env& env, const std::filesystem::path& csv_path, const ProvenanceFields& fields,
                              const NowFn& now = timefmt::now);

// {"project_id", "count", "entries"}: the records of workspace/data, then workspace/input.
json::object provenance(const project_store::ProjectStore& store, std::string_view project_id);

// "{stem}.raven_pipeline.json" in the data folder.
std::filesystem::path manifest_path(const std::filesystem::path& data_folder, std::string_view stem);
// Writes a manifest atomically, so that a reader never sees half of one. Throws AppError.
void write_manifest(files::Env& env, const std::filesystem::path& path, const json::object& manifest);
// The whole file as text; empty text when it does not exist. Throws AppError (Io).
std::string read_manifest(const std::filesystem::path& path);

}  // namespace tolvane::data_pipeline
