#include "services/analyses/series_catalog.hpp"

#include "core/app_error.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"
#include "services/project_store/project_store.hpp"
#include "services/results/hydrographs.hpp"

#include <string>
#include <vector>

namespace tolvane::results {

namespace {

enum class RoleClass { Observed, Simulated, Other };

std::string text_or(const json::object& o, std::string_view key, std::string_view fallback) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string(fallback);
}

json::value member_or(const json::object& o, std::string_view key, json::value fallback) {
  const auto* v = o.if_contains(key);
  return v ? *v : fallback;
}

std::string hydro_id(std::size_t i) { return "hydro-" + std::to_string(i); }

// A series without a role text is taken as simulated, as the hydrograph file's own
// columns are.
RoleClass role_class(const std::string& role) {
  if (role == "observed") return RoleClass::Observed;
  if (role == "simulated") return RoleClass::Simulated;
  return RoleClass::Other;
}

json::object series_entry(const json::object& s, std::size_t i) {
  std::string label = text_or(s, "variable", "series");
  json::object e;
  e["id"] = hydro_id(i);
  e["source"] = member_or(s, "source", "Hydrographs.csv");
  e["label"] = label;
  e["role"] = text_or(s, "role", "simulated");
  e["variable"] = label;
  e["file"] = member_or(s, "source", nullptr);
  e["timestamps"] = member_or(s, "timestamps", json::array{});
  e["values"] = member_or(s, "values", json::array{});
  e["unit"] = member_or(s, "unit", "m3/s");
  return e;
}

std::string label_of(const json::value& series) {
  const auto* o = series.if_object();
  return o ? text_or(*o, "variable", "series") : std::string("series");
}

// The time stamps of the alignment are views into `simulated`.
std::optional<json::object> pair_entry(const json::value& observed, std::size_t i, const json::value& simulated,
                                       std::size_t j) {
  auto aligned = hydrograph_csv::aligned_pairs(observed, simulated);
  if (aligned.rows.size() < 2) return std::nullopt;
  json::array stamps;
  stamps.reserve(aligned.timestamps.size());
  for (auto t : aligned.timestamps) stamps.emplace_back(t);
  json::object p;
  p["id"] = "pair:" + hydro_id(i) + ":" + hydro_id(j);
  p["observed_id"] = hydro_id(i);
  p["simulated_id"] = hydro_id(j);
  p["label"] = label_of(observed) + " vs " + label_of(simulated);
  p["aligned_count"] = static_cast<std::uint64_t>(aligned.rows.size());
  p["timestamps"] = std::move(stamps);
  p["observed_values"] = json::numbers(aligned.observed);
  p["simulated_values"] = json::numbers(aligned.simulated);
  return p;
}

json::array project_series(const ProjectStore& store, std::string_view project_id) {
  json::array series = read_hydrographs(store, project_id);
  if (!series.empty()) return series;
  try {
    if (auto observed = hydrograph_csv::observed_input_series(store.model_dir(project_id)))
      series.emplace_back(std::move(*observed));
  } catch (const AppError&) {
    // A project whose model folder cannot be found simply has no series.
  }
  return series;
}

}  // namespace

json::object series_catalog_of(std::string_view project_id, const json::array& series) {
  static const json::object kNotAnObject;
  json::array entries, hydrology, other;
  std::vector<RoleClass> classes;
  for (std::size_t i = 0; i < series.size(); ++i) {
    const auto* s = series[i].if_object();
    json::object e = series_entry(s ? *s : kNotAnObject, i);
    RoleClass c = role_class(std::string(e.at("role").get_string()));
    (c == RoleClass::Other ? other : hydrology).emplace_back(e.at("id"));
    classes.push_back(c);
    entries.push_back(std::move(e));
  }
  json::array pairs;
  for (std::size_t i = 0; i < series.size(); ++i) {
    if (classes[i] != RoleClass::Observed) continue;
    for (std::size_t j = 0; j < series.size(); ++j) {
      if (classes[j] != RoleClass::Simulated) continue;
      if (auto p = pair_entry(series[i], i, series[j], j)) pairs.push_back(std::move(*p));
    }
  }
  json::object groups;
  groups["hydrology"] = std::move(hydrology);
  groups["storage"] = json::array{};
  groups["forcing"] = json::array{};
  groups["other"] = std::move(other);
  json::object o;
  o["project_id"] = project_id;
  o["series"] = std::move(entries);
  o["pairs"] = std::move(pairs);
  o["groups"] = std::move(groups);
  o["presets"] = json::array{};
  return o;
}

json::object series_catalog(const ProjectStore& store, std::string_view project_id) {
  return series_catalog_of(project_id, project_series(store, project_id));
}

}  // namespace tolvane::results
