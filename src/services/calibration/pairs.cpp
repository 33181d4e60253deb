#include "services/calibration/pairs.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"
#include "services/project_store/project_store.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/gauges.hpp"
#include "services/results/pairing.hpp"
#include "services/rvp_params/rvp_document.hpp"

namespace tolvane::calibration {

namespace {

constexpr std::string_view kNoObservedFlow =
    "No observed flow found. Add an observed flow CSV (e.g. observed_flow.csv) to the model folder or "
    ":ObservationData to the .rvt, then run the model.";

// Without hydrograph output there is nothing yet to pair the observations with, whatever
// observation files the model has.
constexpr std::string_view kNoCompletedRun =
    "There is no completed run to pair the observations with. Run the model, then calibrate against its hydrographs.";

bool has_role(const json::value& series, std::string_view role) {
  const auto* o = series.if_object();
  if (!o) return false;
  auto r = json::get_string(*o, "role");
  return r && *r == role;
}

std::optional<std::string> text_member(const json::object* o, std::string_view key) {
  return o ? json::get_string(*o, key) : std::nullopt;
}

json::object pair_object(std::size_t index, const json::value& observed, const json::value* sim,
                         results::SubbasinNames& subbasins) {
  const auto& obs = observed.as_object();
  const json::object* sim_object = sim ? sim->if_object() : nullptr;
  const auto observed_label = json::get_string(obs, "variable").value_or("observed");
  const auto simulated_label = text_member(sim_object, "variable");
  const std::size_t count = sim ? hydrograph_csv::aligned_pairs(observed, *sim).observed.size() : 0;
  const auto* source = json::find(obs, "source");
  const auto* file = json::find(obs, "file");
  const json::value simulated = simulated_label ? json::value(*simulated_label) : json::value(nullptr);

  json::object p;
  p["pair_id"] = "pair-" + std::to_string(index);
  p["label"] = observed_label + " vs " + simulated_label.value_or("simulated");
  p["observation_type"] = "discharge";
  p["subbasin_id"] = subbasins.pair_subbasin(observed_label, simulated_label.value_or(""));
  p["observed_label"] = observed_label;
  p["observed_source"] = source ? *source : json::value("hydrographs");
  p["observed_file"] = file ? *file : source ? *source : json::value(nullptr);
  p["observed_count"] = count;
  p["simulated_label"] = simulated;
  p["simulated_column"] = simulated;
  p["available"] = true;
  p["ready"] = simulated_label.has_value() && count >= 2;
  return p;
}

std::string station_key_of(const json::value& series) {
  return results::station_column_key(json::get_string(series.as_object(), "variable").value_or(""));
}

// The simulated series of the observed one's station ("Sub43 (observed)" goes with
// "Sub43"), as the scores pair them; else the first simulated series.
const json::value* simulated_for(const json::value& observed, const std::vector<const json::value*>& simulated) {
  if (simulated.empty()) return nullptr;
  const std::string key = station_key_of(observed);
  for (const auto* s : simulated)
    if (station_key_of(*s) == key) return s;
  return simulated.front();
}

json::value member_or_null(const json::object& o, std::string_view key) {
  const auto* v = json::find(o, key);
  return v ? *v : json::value(nullptr);
}

}  // namespace

json::array discovered_parameters(const ProjectStore& store, std::string_view project_id) {
  const auto model_dir = store.model_dir(project_id);
  const auto project = store.load(project_id);
  const auto rvp = rvp_params::find_rvp(model_dir, project.primary_rvi);
  if (!rvp) throw AppError::not_found("No .rvp file found for this project");
  const auto document = RvpDocument::load(*rvp);
  auto name = rvp->filename().string();
  return document.list_parameters(text::is_valid_utf8(name) ? name : "model.rvp");
}

json::object calibration_pairs(const ProjectStore& store, std::string_view project_id) {
  const auto series = results::read_hydrographs(store, project_id);
  std::vector<const json::value*> simulated;
  for (const auto& s : series)
    if (has_role(s, "simulated")) simulated.push_back(&s);
  json::array pairs;
  std::optional<results::SubbasinNames> subbasins;
  for (const auto& s : series) {
    if (!has_role(s, "observed")) continue;
    if (!subbasins) subbasins.emplace(store.model_dir(project_id));
    pairs.push_back(pair_object(pairs.size(), s, simulated_for(s, simulated), *subbasins));
  }

  const bool none = pairs.empty();
  json::value default_id = none ? json::value(nullptr) : pairs.front().as_object().at("pair_id");
  json::object answer;
  answer["pairs"] = std::move(pairs);
  answer["default_pair_id"] = std::move(default_id);
  answer["unpaired_observations"] = json::array{};
  const bool no_run = series.empty();
  answer["message"] = !none ? json::value(nullptr) : json::value(no_run ? kNoCompletedRun : kNoObservedFlow);
  answer["needs_run"] = none && no_run;
  return answer;
}

json::object observed_data_preview(const ProjectStore& store, std::string_view project_id) {
  auto answer = calibration_pairs(store, project_id);
  const auto& pairs = answer.at("pairs").as_array();
  if (pairs.empty()) return {{"available", false}, {"count", 0}, {"message", answer.at("message")}};
  const auto& first = pairs.front().as_object();
  const auto ready = json::get_bool(first, "ready");
  const auto* count = json::find(first, "observed_count");
  json::object o;
  o["available"] = ready.value_or(false);
  o["count"] = count ? *count : json::value(0);
  o["calibration_pair_id"] = member_or_null(first, "pair_id");
  o["pair_label"] = member_or_null(first, "label");
  o["observation_type"] = member_or_null(first, "observation_type");
  o["subbasin_id"] = member_or_null(first, "subbasin_id");
  o["simulated_label"] = member_or_null(first, "simulated_label");
  o["source_hint"] = member_or_null(first, "observed_source");
  return o;
}

}  // namespace tolvane::calibration
