#include "services/execution/snapshot.hpp"

#include "core/version_cache.hpp"
#include "core/text.hpp"
#include "services/model_reader/model_reader.hpp"
#include "services/model_reader/raven_lines.hpp"
#include "services/project_store/project_store.hpp"
#include "services/rvp_params/rvp_document.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace tolvane::execution {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> primary_rvi(const project_store::ProjectStore& store, std::string_view project_id) {
  try {
    return store.load(project_id).primary_rvi;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// One snapshot per finite value Raven uses: per class for a parameter with class values,
// else its first value; each names the redirected .rvp it stands in.
std::vector<ParameterSnapshot> snapshots_of(const rvp_params::RvpDocument& document) {
  std::vector<ParameterSnapshot> out;
  auto finite = [](const rvp_params::Cell& c) { return c.value && std::isfinite(*c.value); };
  for (const rvp_params::ParamEntry& entry : document.entries()) {
    const bool per_class = std::any_of(entry.cells.begin(), entry.cells.end(),
                                       [](const rvp_params::Cell& c) { return c.class_name && c.value; });
    for (const rvp_params::Cell& cell : entry.cells) {
      if (!cell.value || (per_class && !cell.class_name)) continue;
      if (finite(cell)) {
        const std::string key = per_class ? entry.name + "::" + *cell.class_name : entry.name;
        out.push_back({key, entry.name, per_class ? cell.class_name : std::nullopt, *cell.value,
                       document.redirected_label(cell.line)});
      }
      if (!per_class) break;
    }
  }
  return out;
}

// The snapshots of the .rvp files read before, by the main file's path and the versions of
// the .rvp files read: the runs of a project read the same unchanged files again and again,
// and parsing them is much of what starting a run costs.
files::VersionCache<std::vector<ParameterSnapshot>>& snapshot_cache() {
  static files::VersionCache<std::vector<ParameterSnapshot>> cache(64);
  return cache;
}

// Every file's settled version, the main one first, or none when one of them is not settled.
std::optional<files::Stamps> settled_versions(const std::vector<const model_reader::ModelFile*>& rvp_files) {
  files::Stamps out;
  for (const model_reader::ModelFile* f : rvp_files) {
    auto version = files::settled_version(f->path);
    if (!version) return std::nullopt;
    out.push_back({f->path, *version});
  }
  return out;
}

}  // namespace

std::vector<ParameterSnapshot> snapshot_parameters(const project_store::ProjectStore& store, std::string_view project_id,
                                                   const fs::path& model_dir) {
  try {
    const model_reader::Model model = model_reader::read_folder(model_dir, primary_rvi(store, project_id));
    const model_reader::ModelFile* main = model.main(model_reader::Kind::Rvp);
    if (!main || !main->readable()) return {};
    // Stamped before the read: a change during the read gives the next run a new stamp.
    auto versions = settled_versions(model.of_kind(model_reader::Kind::Rvp));
    if (versions)
      if (auto kept = snapshot_cache().find(main->path.native(), *versions)) return std::move(*kept);
    auto snapshots = snapshots_of(model_reader::read_parameters(model, *main));
    if (versions) snapshot_cache().keep(main->path.native(), std::move(*versions), snapshots);
    return snapshots;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace tolvane::execution
