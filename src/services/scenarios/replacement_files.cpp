// A scenario's replacement files: uploads stored under the scenario's files folder at
// their model-relative path and recorded in "replace_files", one entry per target.
#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/file_env.hpp"
#include "services/project_store/project_store.hpp"
#include "services/model_changes/modifications.hpp"
#include "services/model_changes/model_queries.hpp"
#include "services/model_changes/period/period.hpp"
#include "services/scenarios/changes.hpp"
#include "services/scenarios/records.hpp"

#include <fmt/format.h>

#include <system_error>

namespace tolvane::scenarios {

namespace fs = std::filesystem;

namespace {

namespace keys = model_changes::keys;

// The scenario's own period when it sets one, else the model's simulation window.
std::optional<model_changes::Window> check_window(const Scenario& s, const fs::path& model_dir,
                                                  const std::optional<std::string>& primary_rvi) {
  try {
    const json::value normal = model_changes::normalize(s.scenario_type, s.parameters);
    if (auto period = model_changes::period::period_from(normal)) {
      const std::chrono::local_days first{std::chrono::sys_days(period->start).time_since_epoch()};
      const auto days = (std::chrono::sys_days(period->end) - std::chrono::sys_days(period->start)).count() + 1;
      return model_changes::Window{tabular::DateTime(first), static_cast<double>(days)};
    }
  } catch (const AppError&) {
    // A period that can't be read is refused when the scenario runs; here the model's
    // own window serves.
  }
  return model_changes::simulation_window(model_dir, primary_rvi);
}

bool names_target(const json::value& entry, std::string_view target) {
  if (!entry.is_object()) return false;
  const json::value* t = json::find(entry.get_object(), "target");
  return t && t->is_string() && t->get_string() == target;
}

void drop_entries(json::array& list, std::string_view target) {
  json::array kept;
  for (auto& entry : list)
    if (!names_target(entry, target)) kept.push_back(std::move(entry));
  list = std::move(kept);
}

json::array texts(const std::vector<std::string>& items) { return json::array(items.begin(), items.end()); }

}  // namespace

json::object upload_file(const project_store::ProjectStore& store, const LiveJobs& live, std::string_view scenario_id,
                         std::string_view target, std::string_view upload_name, std::string_view bytes) {
  Scenario s = find(store, scenario_id);
  live.refuse_in_live_batch(scenario_id);
  const std::string cleaned = model_changes::clean_relative(target);
  const fs::path model_dir = store.model_dir(s.base_project_id);
  const fs::path current = model_dir / cleaned;
  std::error_code ec;
  if (!fs::is_regular_file(current, ec))
    throw AppError::bad_request(fmt::format("The model has no file {} to replace.", cleaned));
  if (bytes.empty()) throw AppError::bad_request("The uploaded file is empty.");
  const project_store::Project project = store.load(s.base_project_id);

  const auto window = check_window(s, model_dir, project.primary_rvi);
  const std::vector<std::string> warnings = model_changes::check_replacement(model_dir, current, bytes, window);

  const fs::path copy = files_dir(store, s) / cleaned;
  store.env().make_folder(copy.parent_path());
  store.env().write(copy, bytes);

  json::object entry;
  entry["target"] = cleaned;
  entry["file"] = cleaned;
  entry["original_name"] = upload_name;
  entry["size"] = static_cast<std::uint64_t>(bytes.size());
  entry["uploaded_at"] = timefmt::format(timefmt::now(), timefmt::Offset::Z, timefmt::Fraction::Auto);
  entry["warnings"] = texts(warnings);

  if (!s.parameters.is_object()) throw AppError::internal("Scenario parameters aren't an object");
  json::value& list = s.parameters.get_object()[keys::kReplaceFiles];
  // A missing list is created; a value that is no list would leave the upload recorded
  // nowhere and never applied, so it gives way to a list as well.
  if (!list.is_array()) list = json::array();
  drop_entries(list.get_array(), cleaned);
  list.get_array().push_back(std::move(entry));

  clear_results(store, s);
  s.updated_at = timefmt::now();
  save(store, s);
  json::object answer;
  answer["scenario"] = scenario_response(std::move(s));
  answer["warnings"] = texts(warnings);
  return answer;
}

json::object remove_file(const project_store::ProjectStore& store, const LiveJobs& live, std::string_view scenario_id,
                         std::string_view target) {
  Scenario s = find(store, scenario_id);
  live.refuse_in_live_batch(scenario_id);
  const std::string cleaned = model_changes::clean_relative(target);
  // Nothing stored is nothing to remove; a folder holds other replacements and stays.
  const fs::path stored = files_dir(store, s) / cleaned;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(stored, ec))) store.env().try_remove(stored);
  if (s.parameters.is_object())
    if (json::value* list = s.parameters.get_object().if_contains(keys::kReplaceFiles); list && list->is_array())
      drop_entries(list->get_array(), cleaned);
  clear_results(store, s);
  s.updated_at = timefmt::now();
  save(store, s);
  return scenario_response(std::move(s));
}

}  // namespace tolvane::scenarios
