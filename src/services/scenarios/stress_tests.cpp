// Climate stress tests read back from their member scenarios.
#include "core/app_error.hpp"
#include "core/file_env.hpp"
#include "core/logging.hpp"
#include "services/model_runner/score.hpp"
#include "services/project_store/project_store.hpp"
#include "services/scenarios/gauge_run.hpp"
#include "services/scenarios/comparison.hpp"
#include "services/scenarios/records.hpp"
#include "services/scenarios/stress_tests.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <system_error>

namespace tolvane::scenarios {

namespace fs = std::filesystem;

namespace {

constexpr double kGridTolerance = 1e-9;

// The pointer leads into the scenario's own parameters, so it must not be used once that scenario
// is moved or changed. Null when the parameters are not an object.
const json::value* parameter(const Scenario& s, std::string_view key) {
  return s.parameters.is_object() ? json::find(s.parameters.get_object(), key) : nullptr;
}

// A missing axis becomes an empty array, for which axis_holds answers false, so no baseline cell
// is added.
json::value axis_copy(const Scenario& first, std::string_view key) {
  const json::value* axis = parameter(first, key);
  return axis ? *axis : json::value(json::array{});
}

json::value cell_value(const Scenario& s, std::string_view key) {
  const json::value* v = parameter(s, key);
  const auto number = v ? json::as_number(*v) : std::nullopt;
  return number ? json::value(*number) : json::value(nullptr);
}

// Whether some numeric element of an axis lies within the tolerance of the value.
bool axis_holds(const json::value& axis, double value) {
  const auto* values = axis.if_array();
  if (!values) return false;
  return std::any_of(values->begin(), values->end(), [&](const json::value& v) {
    const auto number = json::as_number(v);
    return number && std::fabs(*number - value) < kGridTolerance;
  });
}

// Null means that the member has no completed output or that gauge_run found nothing in it.
// judged_gauge and gauges are shared by the calls for one stress test: the first member with a run
// fills both, and later ones leave them alone once judged_gauge is set. The caller therefore has
// to start judged_gauge as null.
json::value member_flow_summary(const project_store::ProjectStore& store, const Scenario& member, std::optional<std::string_view> gauge,
                                json::value& judged_gauge, json::array& gauges) {
  const auto folder = completed_output(store, member);
  if (!folder) return nullptr;
  // Without the model folder the run's gauges go by their column names.
  const model_reader::Model model = model_reader::read_project_or_empty(store, member.base_project_id);
  const auto run = gauge_run(*folder, std::nullopt, model, gauge);
  if (!run) return nullptr;
  if (judged_gauge.is_null()) {
    judged_gauge = run->gauge.to_json();
    gauges = run->gauges;
  }
  const auto series = run->simulated();
  return flow_summary(series);
}

json::object cell_row(const project_store::ProjectStore& store, const Scenario& member, std::optional<std::string_view> gauge,
                      const std::optional<std::string>& model_files, json::value& judged_gauge, json::array& gauges) {
  json::object row;
  row["temperature_delta"] = cell_value(member, "temperature_delta");
  row["precipitation_factor"] = cell_value(member, "precipitation_factor");
  row["scenario_id"] = member.id;
  row["name"] = member.name;
  // The last run's outcome wins; a member without one shows its own status.
  row["status"] = member.last_run_status.value_or(member.status);
  // The error text is passed on only while the last run is a failed one, so a text still held by a
  // member that has since completed stays hidden.
  row["error"] = member.last_run_status == "failed" && member.last_error ? json::value(*member.last_error)
                                                                          : json::value(nullptr);
  row["flow_summary"] = member_flow_summary(store, member, gauge, judged_gauge, gauges);
  row["baseline"] = false;
  const auto other = on_other_files(member, model_files);
  row["model_files"] = other ? json::value(*other ? "other" : "same") : json::value(nullptr);
  return row;
}

// Stands for the no-change cell, which expand_stress_grid leaves out, and carries the same keys as
// cell_row so that both kinds fit one list. No scenario lies behind it, hence the null id.
json::object baseline_row(const std::optional<json::value>& summary) {
  json::object row;
  row["temperature_delta"] = 0.0;
  row["precipitation_factor"] = 1.0;
  row["scenario_id"] = nullptr;
  row["name"] = "Baseline (latest project run)";
  row["status"] = summary ? "complete" : "missing";
  row["error"] = nullptr;
  row["flow_summary"] = summary ? *summary : json::value(nullptr);
  row["baseline"] = true;
  row["model_files"] = nullptr;
  return row;
}

// Needs a member to start from. stress_members makes a group just before adding its first member,
// so the groups it returns are not empty.
timefmt::TimePoint latest_creation(const StressGroup& g) {
  timefmt::TimePoint latest = g.members.front().created_at;
  for (const auto& m : g.members) latest = std::max(latest, m.created_at);
  return latest;
}

}  // namespace

// Gathers the project's scenarios by their stress_group text, with groups in the order they first
// turn up; scenarios without such a text are passed over. members[i] and folders[i] belong
// together, and delete_stress_test relies on that to remove the right folder.
std::vector<StressGroup> stress_members(const project_store::ProjectStore& store, std::string_view project_id) {
  std::vector<StressGroup> groups;
  for (auto& [scenario, folder] : stored_scenarios(store, project_id)) {
    const json::value* key = parameter(scenario, "stress_group");
    if (!key || !key->is_string()) continue;
    // A view into the scenario's parameters: it has to be compared, and copied into a new group,
    // before the scenario is moved away below.
    const std::string_view wanted = key->get_string();
    auto group = std::find_if(groups.begin(), groups.end(), [&](const StressGroup& g) { return g.key == wanted; });
    if (group == groups.end()) group = groups.insert(groups.end(), StressGroup{std::string(wanted), {}, {}});
    group->members.push_back(std::move(scenario));
    group->folders.push_back(std::move(folder));
  }
  return groups;
}

// Sums up a group from its member records alone, without opening run output. The name and both
// axes come from the first member, since the members made by one expand_stress_grid call carry the
// same copies. The creation time is the earliest among the members, the last run the latest.
json::object stress_header(const StressGroup& group) {
  const Scenario& first = group.members.front();
  timefmt::TimePoint created = first.created_at;
  std::optional<timefmt::TimePoint> last_run;
  json::array ids;
  std::uint64_t complete = 0, failed = 0;
  for (const auto& m : group.members) {
    created = std::min(created, m.created_at);
    if (m.last_run_at && (!last_run || *m.last_run_at > *last_run)) last_run = m.last_run_at;
    ids.emplace_back(m.id);
    if (m.last_run_status == "complete") ++complete;
    if (m.last_run_status == "failed") ++failed;
  }
  const json::value* stress_name = parameter(first, "stress_name");

  json::object header;
  header["group"] = group.key;
  header["name"] = stress_name && stress_name->is_string() ? *stress_name : json::value(first.name);
  header["created_at"] = utc_text(created);
  header["last_run_at"] = last_run ? json::value(utc_text(*last_run)) : json::value(nullptr);
  header["temperature_deltas"] = axis_copy(first, "stress_temperature_deltas");
  header["precipitation_factors"] = axis_copy(first, "stress_precipitation_factors");
  header["scenario_ids"] = std::move(ids);
  header["run_count"] = static_cast<std::uint64_t>(group.members.size());
  header["complete_count"] = complete;
  header["failed_count"] = failed;
  return header;
}

json::array stress_tests(const project_store::ProjectStore& store, std::string_view project_id) {
  store.load(project_id);
  auto groups = stress_members(store, project_id);
  // Newest first by the latest member, while the header shows the earliest: a group begun at 10:00
  // with a member added at 12:00 comes before one created at 11:00. Ties keep the order from
  // stress_members.
  std::stable_sort(groups.begin(), groups.end(), [](const StressGroup& a, const StressGroup& b) {
    return latest_creation(a) > latest_creation(b);
  });
  json::array headers;
  headers.reserve(groups.size());
  for (const auto& g : groups) headers.emplace_back(stress_header(g));
  return headers;
}

// Puts the header, the cells and the baseline of one stress test into a single object. Cells
// follow the order of the stored members, with the baseline row last, so a reader has to place
// them by their two values and not by position.
json::object stress_test(const project_store::ProjectStore& store, std::string_view project_id, std::string_view group_key,
                         std::optional<std::string_view> gauge) {
  store.load(project_id);
  const auto groups = stress_members(store, project_id);
  const auto group = std::find_if(groups.begin(), groups.end(), [&](const StressGroup& g) { return g.key == group_key; });
  if (group == groups.end()) throw AppError::not_found("Stress test not found.");

  json::object detail = stress_header(*group);
  const std::optional<json::value> baseline = baseline_flow_summary(store, project_id, gauge);
  json::array cells;
  cells.reserve(group->members.size() + 1);
  json::value judged_gauge = nullptr;
  json::array gauges;
  // Read once, so the cells are compared with one state of the model files.
  const std::optional<std::string> model_files = model_files_now(store, project_id);
  std::vector<std::string> other_files;
  for (const auto& m : group->members) {
    cells.emplace_back(cell_row(store, m, gauge, model_files, judged_gauge, gauges));
    if (cells.back().at("model_files") == "other") other_files.push_back(m.name);
  }
  // Changes of -2, 0 and 2 with factors 0.9 and 1 give five member cells and this sixth one.
  // Unless 0 and 1 are both on their axes the grid has no such cell, though the baseline summary
  // is still reported below.
  if (axis_holds(detail.at("temperature_deltas"), 0.0) && axis_holds(detail.at("precipitation_factors"), 1.0))
    cells.emplace_back(baseline_row(baseline));
  detail["baseline"] = baseline ? *baseline : json::value(nullptr);
  detail["cells"] = std::move(cells);
  detail["gauge"] = std::move(judged_gauge);
  detail["gauges"] = std::move(gauges);
  // The cells run before the model was saved again are no surface of the model as it is.
  detail["other_files_note"] = other_files.empty() ? json::value(nullptr) : json::value(*other_files_note(other_files));
  return detail;
}

json::object delete_stress_test(const project_store::ProjectStore& store, const LiveJobs& live, std::string_view project_id,
                                std::string_view group_key) {
  // Held from the busy check through the removal: a batch is created for the project's
  // scenarios only under the same gate, so none can start on a member in between.
  const project_store::ProjectLock gate = store.hold_project(project_id);
  // Read after the lock is taken, so the busy check and the removal work from the same list.
  const auto groups = stress_members(store, project_id);
  const auto group = std::find_if(groups.begin(), groups.end(), [&](const StressGroup& g) { return g.key == group_key; });
  if (group == groups.end()) throw AppError::not_found("Stress test not found.");

  std::vector<std::string> ids;
  ids.reserve(group->members.size());
  for (const auto& m : group->members) ids.push_back(m.id);
  // The whole group is checked before the first removal, so a refusal leaves it complete.
  if (live.any_in_live_batch(ids)) throw AppError::bad_request("This stress test is still running. Cancel its batch first.");

  store.state_dir(project_id);
  // Counts the folders removed, so it falls short of the group's size when damaged records are
  // left in place.
  std::uint64_t deleted = 0;
  for (std::size_t i = 0; i < group->members.size(); ++i) {
    const Scenario& m = group->members[i];
    // The folder the record was read from is removed; a record whose own id could not
    // name that folder is damaged and is left for the user to look at.
    if (!project_store::is_valid_project_id(m.id)) {
      logging::get("tolvane::scenarios")
          ->warn("Left the stress-test member in {} in place: its record names the id `{}`, which is no folder name",
                 project_store::path_text(group->folders[i]), m.id);
      continue;
    }
    store.env().remove(group->folders[i]);
    ++deleted;
  }
  json::object answer;
  answer["message"] = fmt::format("Deleted {} stress-test runs", deleted);
  answer["deleted"] = deleted;
  return answer;
}

}  // namespace tolvane::scenarios
