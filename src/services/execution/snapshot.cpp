#include "services/model_reader/model_reader.hpp"
#include "services/execution/snapshot.hpp"

#include "core/file_version.hpp"
#include "core/text.hpp"
#include "services/project_store/project_store.hpp"
#include "services/rvp_params/rvp_document.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace tolvane::execution {

namespace fs = std::filesystem;

namespace {

std::optional<double> finite_number(const json::object& o, std::string_view key) {
  const auto* v = json::find(o, key);
  auto d = v ? json::as_number(*v) : std::nullopt;
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return d;
}

std::optional<std::string> primary_rvi(const project_store::ProjectStore& store, std::string_view project_id) {
  try {
    return store.load(project_id).primary_rvi;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// One snapshot per numeric value of the listing rows: per class for a table, else one.
std::vector<ParameterSnapshot> snapshots_from_listing(const json::array& rows) {
  std::vector<ParameterSnapshot> out;
  for (const auto& item : rows) {
    const auto* row = item.if_object();
    if (!row) continue;
    const std::string name = json::get_string(*row, "name").value_or("");
    const auto* classes = json::find(*row, "classes");
    if (classes && classes->is_array() && !classes->as_array().empty()) {
      for (const auto& c : classes->as_array()) {
        const auto* cls = c.if_object();
        if (!cls) continue;
        auto class_name = json::get_string(*cls, "class_name");
        auto value = finite_number(*cls, "current_value");
        if (class_name && value) out.push_back({name + "::" + *class_name, name, *class_name, *value});
      }
      continue;
    }
    if (auto value = finite_number(*row, "current_value")) out.push_back({name, name, std::nullopt, *value});
  }
  return out;
}

using files::FileVersion;

// The snapshots of the .rvp files read before, by path: the runs of a project read the
// same unchanged file again and again, and parsing it is much of what starting a run costs.
class SnapshotCache {
 public:
  std::optional<std::vector<ParameterSnapshot>> find(const fs::path& rvp, const FileVersion& version) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(rvp.native());
    if (it == entries_.end() || !(it->second.version == version)) return std::nullopt;
    return it->second.snapshots;
  }
  void keep(const fs::path& rvp, const FileVersion& version, std::vector<ParameterSnapshot> snapshots) {
    std::lock_guard lock(mutex_);
    if (entries_.size() >= kMaxFiles && !entries_.contains(rvp.native())) entries_.clear();
    entries_[rvp.native()] = Entry{version, std::move(snapshots)};
  }

 private:
  static constexpr std::size_t kMaxFiles = 64;
  struct Entry {
    FileVersion version;
    std::vector<ParameterSnapshot> snapshots;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

SnapshotCache& snapshot_cache() {
  static SnapshotCache cache;
  return cache;
}

std::vector<ParameterSnapshot> read_snapshots(const fs::path& rvp) {
  auto document = rvp_params::RvpDocument::load(rvp);
  std::string file_name = rvp.filename().string();
  if (!text::is_valid_utf8(file_name)) file_name = "rvp";
  return snapshots_from_listing(document.list_parameters(file_name));
}

}  // namespace

std::vector<ParameterSnapshot> snapshot_parameters(const project_store::ProjectStore& store, std::string_view project_id,
                                                   const fs::path& model_dir) {
  try {
    const model_reader::Model model = model_reader::read_folder(model_dir, primary_rvi(store, project_id));
    const model_reader::ModelFile* main = model.main(model_reader::Kind::Rvp);
    if (!main || !main->readable()) return {};
    const std::optional<fs::path> rvp = main->path;
    // Stamped before the read: a change during the read gives the next run a new stamp.
    const auto version = files::settled_version(*rvp);
    if (version)
      if (auto kept = snapshot_cache().find(*rvp, *version)) return std::move(*kept);
    auto snapshots = read_snapshots(*rvp);
    if (version) snapshot_cache().keep(*rvp, *version, snapshots);
    return snapshots;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace tolvane::execution
