// What a project's model offers the scenario builder, gathered from the model queries.
#include "services/scenarios/model_inputs.hpp"

#include "services/project_store/project_store.hpp"
#include "services/model_changes/model_queries.hpp"
#include "services/model_changes/water_use/water_use.hpp"
#include "services/model_changes/climate/climate.hpp"
#include "services/model_changes/land_use/land_use.hpp"

#include <fmt/format.h>
#include "services/tabular/datetime.hpp"

#include <chrono>
#include <optional>

namespace tolvane::scenarios {

namespace {

// Gathers one JSON answer about a project's model by loading the project, reading its model folder
// once and putting a series of model queries to the result. The queries for the two periods and
// the evaporation method take the folder and the primary .rvi instead of the model already read.
// Periods are turned from windows with an exclusive end into first and last days as text, and a
// period that isn't fully known becomes null.
std::optional<std::string> day_text(std::optional<tabular::DateTime> t) {
  if (!t) return std::nullopt;
  return tabular::date_text(*t);
}

// The day before an exclusive end: the last day the window holds.
std::optional<std::string> last_day(std::optional<tabular::DateTime> exclusive_end) {
  if (!exclusive_end) return std::nullopt;
  // One day is 86400 seconds: an exclusive end at midnight on 11 January gives 10 January as the
  // last day.
  return day_text(model_changes::add_seconds(*exclusive_end, -86400.0));
}

json::value simulation_of(const std::optional<model_changes::Window>& window) {
  if (!window) return nullptr;
  auto start = day_text(window->start);
  auto end = last_day(window->end());
  // A period is given whole or not at all, so a reader of the answer never meets a start without
  // an end.
  if (!start || !end) return nullptr;
  return json::object{{"start", *start}, {"end", *end}, {"days", window->duration_days}};
}

json::value forcing_of(const std::optional<model_changes::ForcingWindow>& window) {
  if (!window) return nullptr;
  auto start = day_text(window->start);
  auto end = last_day(window->end);
  if (!start || !end) return nullptr;
  return json::object{{"start", *start}, {"end", *end}};
}

}  // namespace

json::object model_inputs(const project_store::ProjectStore& store, std::string_view project_id) {
  // Loaded first, since the primary .rvi it names decides how the folder is read; an unknown
  // project ends the call here.
  const project_store::Project project = store.load(project_id);
  const auto model_dir = store.model_dir(project_id);

  const model_reader::Model model = model_reader::read_folder(model_dir, project.primary_rvi);
  json::array files;
  for (auto& name : model_changes::model_input_files(model)) files.emplace_back(std::move(name));
  json::array subbasins;
  const auto listed = model_changes::water_use::subbasins(model);
  std::vector<std::string> ids;
  for (const auto& s : listed) ids.push_back(s.id);
  // The notes are matched to the subbasins by position, so `ids` must keep the order and length of
  // `listed`; an empty note is written as null.
  const auto notes = model_changes::water_use::unsummarised_reasons(model, ids);
  for (std::size_t i = 0; i < listed.size(); ++i)
    subbasins.push_back(json::object{{"id", listed[i].id},
                                     {"name", listed[i].name},
                                     {"withdrawal_note", notes[i] ? json::value(*notes[i]) : json::value(nullptr)}});

  json::object answer;
  answer["files"] = std::move(files);
  answer["subbasins"] = std::move(subbasins);
  // Needs the same folder and primary .rvi as read_folder above, or the periods would describe
  // another model than the files and subbasins do.
  answer["simulation"] = simulation_of(model_changes::simulation_window(model_dir, project.primary_rvi));
  answer["forcing"] = forcing_of(model_changes::forcing_window(model_dir, project.primary_rvi));
  answer["temperature_normals"] = model_changes::climate::has_temperature_normals(model);
  // What warming does to PET depends on it: PET_FROMMONTHLY follows the gap to the normals.
  if (auto method = model_changes::evaporation_method(model_dir, project.primary_rvi))
    answer["evaporation_method"] = *method;
  else
    answer["evaporation_method"] = nullptr;
  answer["land_use_changes"] = model_changes::land_use::land_use_preview(model);
  return answer;
}

}  // namespace tolvane::scenarios
