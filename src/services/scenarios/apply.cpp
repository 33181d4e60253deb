// Writing a scenario's modifications into a project's own model folder: the modifications
// are made on a scratch copy, the files that came out different are backed up and then
// written over the project's, all of them or, after a failure, none.
#include "services/scenarios/apply.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/change_set.hpp"
#include "core/file_env.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "services/model_runner/output_folders.hpp"
#include "services/model_runner/outside_names.hpp"
#include "services/project_store/project_store.hpp"
#include "services/model_changes/climate/climate.hpp"
#include "services/model_changes/land_use/land_use.hpp"
#include "services/model_changes/modifications.hpp"
#include "services/model_changes/parameters/parameter_values.hpp"
#include "services/model_changes/period/period.hpp"
#include "services/model_changes/replace_files/replace_files.hpp"
#include "services/model_changes/water_use/water_use.hpp"
#include "services/model_reader/model_reader.hpp"
#include "services/scenarios/records.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

namespace tolvane::scenarios {

namespace fs = std::filesystem;

namespace {

const json::object& object_at(const json::object& o, std::string_view key) {
  static const json::object kEmpty;
  const json::value* v = json::find(o, key);
  return v && v->is_object() ? v->get_object() : kEmpty;
}

// "1 line", "2 lines": a count with its noun, plural unless the count is one.
std::string counted(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string lines_text(std::size_t n) { return counted(n, "line", "lines"); }

// ": FOREST_1 → OPEN_1 (2 HRUs); FOREST_2 → OPEN_2 (1 HRU)", which class each old one became.
std::string class_changes_text(const std::vector<model_changes::land_use::ClassChange>& changes) {
  if (changes.empty()) return {};
  return ": " + text::join(changes, "; ", [](const model_changes::land_use::ClassChange& c) {
           return c.from + " \u2192 " + c.to + " (" + counted(c.hrus, "HRU", "HRUs") + ")";
         });
}

// ---- writing into the project -------------------------------------------------------

// Removes the scratch folder on every way out of the apply.
class ScratchFolder {
 public:
  ScratchFolder(files::Env& env, fs::path path) : env_(env), path_(std::move(path)) {}
  ~ScratchFolder() { env_.try_remove(path_); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  files::Env& env_;
  fs::path path_;
};

// "scenario-20260314-081530-1a2b3c4d": the UTC second and the start of the scenario id.
std::string backup_name(std::string_view scenario_id) {
  return fmt::format("scenario-{}-{}", timefmt::file_stamp(timefmt::now(), timefmt::Fraction::Seconds),
                     scenario_id.substr(0, 8));
}

fs::path numbered(const fs::path& base, int n) {
  return n < 2 ? base : fs::path(base.string() + "-" + std::to_string(n));
}

bool exists_at_all(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

// One changed file of the model folder, relative to it.
struct ChangedFile {
  fs::path relative;
  bool had_original = false;  // the project had a file there, now in the backup folder
  // What the project's file becomes; none for a file too large to hold, taken from `copy`.
  std::optional<std::string> bytes;
  fs::path copy;
};

// The backup folder of one apply: a name no earlier backup holds, created when the first
// original is copied into it, and never a file overwritten inside it.
class BackupFolder {
 public:
  BackupFolder(files::Env& env, const fs::path& base) : env_(env), base_(base) {
    while (exists_at_all(numbered(base_, n_))) ++n_;
  }
  fs::path path() const { return numbered(base_, n_); }

  void keep(const fs::path& original, const fs::path& relative) {
    std::error_code ec;
    if (!created_) reserve();
    const fs::path target = path() / relative;
    // Flushed folders too: a power cut must not keep the new values and lose their backup.
    env_.make_folder(target.parent_path(), files::Flush::Durable);
    env_.copy(original, target);
  }

 private:
  // Another apply may have taken the free name since: the next number is tried then.
  void reserve() {
    env_.make_folder(base_.parent_path(), files::Flush::Durable);
    while (!env_.make_new_folder(path(), files::Flush::Durable)) ++n_;
    created_ = true;
  }

  files::Env& env_;
  fs::path base_;
  int n_ = 1;
  bool created_ = false;
};

// Compares the scratch copy with the model folder, file by file in walk order, and keeps
// the project's version of every file that differs.
std::vector<ChangedFile> back_up_changes(const fs::path& scratch_model, const model_reader::Model& model,
                                         BackupFolder& backup) {
  const fs::path& model_dir = model.model_dir;
  std::vector<ChangedFile> changed;
  std::error_code ec;
  fs::recursive_directory_iterator it(scratch_model, fs::directory_options::skip_permission_denied, ec);
  for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() != fs::file_type::regular) continue;
    const fs::path relative = it->path().lexically_relative(scratch_model);
    // Names of files outside the model folder go back as the project wrote them.
    auto change = model_runner::change_from_copy(model, relative, it->path());
    if (!change) continue;
    const fs::path original = model_dir / relative;
    ChangedFile file{relative, exists_at_all(original), std::move(change->bytes), it->path()};
    if (file.had_original) backup.keep(original, relative);
    changed.push_back(std::move(file));
  }
  return changed;
}

}  // namespace

std::string apply_modifications_with(files::Env& env, const fs::path& model_dir, const std::optional<std::string>& primary_rvi,
                                     std::string_view scenario_type, const json::value& parameters,
                                     const std::optional<fs::path>& files_dir) {
  // A record stored before the check: refused as it would be now, not applied otherwise.
  model_changes::refuse_ignored_fields(scenario_type, parameters);
  const json::value normal_value = model_changes::normalize(scenario_type, parameters);
  const json::object& normal = normal_value.get_object();
  // A record stored before the limits, or combined beyond them, is refused before any file changes.
  model_changes::climate::check_climate_limits(normal_value);
  std::vector<std::string> notes;

  if (const std::size_t n = model_changes::replace_files::apply_replacements(env, model_dir, files_dir, model_changes::replace_files::replacements(normal)); n > 0)
    notes.push_back(counted(n, "file replaced", "files replaced"));
  // No change is made to a model Raven cannot read (the replacements may have mended it):
  // the run would stop, or read the changed lines otherwise.
  if (auto refusal = model_reader::refusal_for(model_reader::read_folder(model_dir, primary_rvi)))
    throw AppError::bad_request(*refusal);

  if (const auto period = model_changes::period::period_from(normal_value))
    notes.push_back(model_changes::period::apply_period(env, model_dir, primary_rvi, period->start, period->end));

  if (const model_changes::climate::ClimateChange climate = model_changes::climate::climate_change_from(normal_value); !climate.is_identity()) {
    const model_changes::climate::ClimateCounts counts =
        model_changes::climate::apply_climate(env, model_reader::read_folder(model_dir, primary_rvi), climate);
    if (counts.adjusted == 0) {
      throw AppError::bad_request(
          "No temperature or precipitation forcing was found in the .rvt files the model reads (its :Data and "
          ":MultiData blocks and EnSim tables).");
    }
    notes.push_back(counted(counts.adjusted, "forcing value adjusted", "forcing values adjusted"));
    if (counts.undated > 0)
      notes.push_back(std::to_string(counts.undated) +
                      " of them had no readable date, so they took the yearly average change");
    if (counts.normals_shifted > 0)
      notes.push_back("monthly temperature normals shifted too (" + lines_text(counts.normals_shifted) + ")");
    if (counts.normals_unchanged > 0)
      notes.push_back("monthly temperature normals left unchanged (" + lines_text(counts.normals_unchanged) +
                      "); with PET_FROMMONTHLY this raises evaporation");
  }

  const json::object& land_changes = object_at(normal, model_changes::keys::kLandUseChanges);
  const json::object& land_percent = object_at(normal, model_changes::keys::kLandUsePercentChanges);
  if (!land_changes.empty() || !land_percent.empty()) {
    const model_changes::land_use::LandUseCounts counts = model_changes::land_use::apply_land_use(env, model_reader::read_folder(model_dir, primary_rvi), land_changes, land_percent);
    if (counts.hrus == 0)
      throw AppError::bad_request(
          "The land-use change didn't affect any HRU (no matching land-use classes in the .rvh).");
    notes.push_back(counted(counts.hrus, "HRU reassigned", "HRUs reassigned") +
                    (counts.vegetation > 0 ? " (" + std::to_string(counts.vegetation) + " with a new vegetation class)"
                                           : std::string()) +
                    class_changes_text(counts.changes));
  }

  const json::object& values = object_at(normal, model_changes::keys::kParameterValues);
  const json::object& changes = object_at(normal, model_changes::keys::kParameterChanges);
  std::size_t changed = 0;
  if (!values.empty()) changed += model_changes::parameters::apply_parameters(env, model_dir, primary_rvi, values, "absolute");
  if (!changes.empty()) {
    const auto mode = json::get_string(normal, model_changes::keys::kParameterMode);
    changed += model_changes::parameters::apply_parameters(env, model_dir, primary_rvi, changes, mode ? *mode : "absolute");
  }
  if (!values.empty() || !changes.empty())
    notes.push_back(changed == 0 ? std::string("parameters already at these values")
                                 : counted(changed, "parameter value changed", "parameter values changed"));

  const model_changes::water_use::WaterUse use = model_changes::water_use::water_use_from(normal_value);
  if (std::string note = model_changes::water_use::apply_water_use(env, model_dir, primary_rvi, use.withdrawals, use.minimum_flows);
      !note.empty())
    notes.push_back(std::move(note));

  if (notes.empty()) throw AppError::bad_request("This scenario has no modifications to apply.");
  return text::join(notes, ", ");
}

json::object apply_to_project(const project_store::ProjectStore& store, std::string_view scenario_id,
                              const std::optional<std::string>& target_project_id) {
  Scenario scenario = find(store, scenario_id);
  const std::string target = target_project_id.value_or(scenario.base_project_id);

  // Held from the busy check until the files are written: no run, calibration or batch
  // can start on the project in between, nor can it be removed.
  auto gate = store.hold_for_model_write(target, "applying a scenario");
  const project_store::Project project = store.load(target);
  const fs::path model_dir = store.model_dir(target);

  const ScratchFolder scratch(store.env(), store.scratch_dir(target, "apply-" + ids::new_uuid()));
  const auto scratch_model =
      model_runner::prepare_scratch(store.env(), model_reader::read_folder(model_dir, project.primary_rvi), scratch.path()).first;
  const std::string summary = apply_modifications_with(store.env(),
      scratch_model, project.primary_rvi, scenario.scenario_type, scenario.parameters, files_dir(store, scenario));

  BackupFolder backup(store.env(), store.backups_dir(target) / backup_name(scenario.id));
  const auto changed = back_up_changes(scratch_model, model_reader::read_folder(model_dir, project.primary_rvi), backup);

  // The changed files and the scenario's record change together: a change cut by a kill is
  // completed or undone at the next start.
  scenario.status = "applied";
  scenario.updated_at = timefmt::now();
  files::ChangeSet change(store.env(), store.changes_dir(target) / (ids::new_uuid() + ".json"),
                          fmt::format("applying the scenario “{}”", scenario.name));
  for (const auto& file : changed) {
    const auto kept = file.had_original ? std::optional(backup.path() / file.relative) : std::nullopt;
    if (file.bytes) change.replace_with(model_dir / file.relative, *file.bytes, kept);
    else change.replace(model_dir / file.relative, file.copy, kept);
  }
  change.replace_with(scenario_dir(store, scenario) / kRecordFile,
                      json::write_pretty(to_json(scenario)));
  change.commit();

  json::array files;
  for (const auto& file : changed) files.emplace_back(project_store::path_text(file.relative));
  json::object answer;
  answer["message"] = fmt::format("Scenario applied: {}. Originals backed up.", summary);
  answer["scenario_id"] = scenario.id;
  answer["source_project_id"] = target;
  answer["new_project_id"] = target;
  answer["changed_files"] = std::move(files);
  answer["backup_path"] = project_store::path_text(backup.path());
  return answer;
}

}  // namespace tolvane::scenarios
