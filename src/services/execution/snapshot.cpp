#include "services/execution/snapshot.hpp"

#include "core/text.hpp"
#include "services/project_store/project_store.hpp"
#include "services/rvp_params/rvp_document.hpp"

#include <cmath>

namespace tolvane::execution {

namespace fs = std::filesystem;

namespace {

std::optional<double> finite_number(const json::object& o, std::string_view key) {
  const auto* v = json::find(o, key);
  auto d = v ? json::as_number(*v) : std::nullopt;
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return d;
}

std::optional<std::string> primary_rvi(const ProjectStore& store, std::string_view project_id) {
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

}  // namespace

std::vector<ParameterSnapshot> snapshot_parameters(const ProjectStore& store, std::string_view project_id,
                                                   const fs::path& model_dir) {
  try {
    auto rvi = primary_rvi(store, project_id);
    std::optional<std::string_view> rvi_name;
    if (rvi) rvi_name = *rvi;
    auto rvp = rvp_params::find_rvp(model_dir, rvi_name);
    if (!rvp) return {};
    auto document = RvpDocument::load(*rvp);
    std::string file_name = rvp->filename().string();
    if (!text::is_valid_utf8(file_name)) file_name = "rvp";
    return snapshots_from_listing(document.list_parameters(file_name));
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace tolvane::execution
