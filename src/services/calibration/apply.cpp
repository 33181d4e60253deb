#include "services/model_reader/model_reader.hpp"
#include "services/model_reader/raven_lines.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/backup_file.hpp"
#include "core/change_set.hpp"
#include "core/ids.hpp"
#include "core/model_text.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "services/calibration/calibration_hub.hpp"
#include "services/calibration/pairs.hpp"
#include "services/calibration/session_store.hpp"
#include "services/project_store/project_store.hpp"
#include "services/rvp_params/rvp_document.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

namespace tolvane::calibration {

namespace fs = std::filesystem;

namespace {

// The file's name as text, or `fallback` when it has none or it is not UTF-8.
std::string name_text(const fs::path& path, std::string_view fallback) {
  auto name = path.filename().string();
  return name.empty() || !text::is_valid_utf8(name) ? std::string(fallback) : name;
}

// "2 value(s) in a.rvp and 1 value(s) in params/b.rvp": the files Raven reads the changed
// values from, each with its count.
std::string counts_text(const std::vector<std::pair<std::string, std::size_t>>& per_file) {
  std::vector<std::string> parts;
  for (const auto& [file, count] : per_file) parts.push_back(fmt::format("{} value(s) in {}", count, file));
  return text::join_words(parts, "and");
}

// The files an apply writes, by their names in the model folder: the main .rvp where its
// values changed, then each redirected file whose values changed.
json::array written_files(const fs::path& model_dir, const fs::path& rvp, bool main_changed,
                          const std::vector<std::pair<fs::path, std::string>>& redirected) {
  json::array names;
  if (main_changed) names.emplace_back(name_text(rvp, "rvp"));
  for (const auto& [path, bytes] : redirected) {
    const auto relative = project_store::path_text(path.lexically_relative(model_dir));
    names.emplace_back(relative.empty() || relative.starts_with("..") ? name_text(path, "rvp") : relative);
  }
  return names;
}

// The files holding the values to apply, each once, in the order the values name them.
std::vector<std::string> files_holding(const rvp_params::RvpDocument& document, const json::object& values) {
  std::vector<std::string> files;
  for (const auto& member : values)
    for (std::string& file : document.files_of(member.key()))
      if (std::find(files.begin(), files.end(), file) == files.end()) files.push_back(std::move(file));
  return files;
}

// Names every file Raven reads a value from, the main .rvp's `main_name` or another.
std::string applied_message(const rvp_params::RvpDocument& document, const json::object& values,
                            const std::string& main_name) {
  const auto per_file = document.rewritten_per_file();
  if (!per_file.empty())
    return fmt::format("Updated {}. {} saved.", counts_text(per_file), per_file.size() > 1 ? "Backups" : "Backup");
  const auto files = files_holding(document, values);
  if (files.empty()) return fmt::format("No changes: {} already has these values.", main_name);
  return fmt::format("No changes: {} already {} these values.", text::join_words(files, "and"),
                     files.size() > 1 ? "have" : "has");
}

// The model's main .rvp, as the apply writes it; a refusal when it is shared with other
// models in a way that cannot be written.
const model_reader::ModelFile& rvp_to_write(const model_reader::Model& model) {
  const model_reader::ModelFile& rvp_file =
      model_reader::usable_main(model, model_reader::Kind::Rvp, "No .rvp file found for this project");
  // A linked .rvp is shared with other models: the changed copy takes the link's place.
  if (model_reader::write_way(model, rvp_file) == model_reader::WriteWay::Refused)
    throw AppError::conflict(model_reader::shared_file_refusal(model, rvp_file));
  return rvp_file;
}

// What an apply wrote: the files, their backups and the values changed.
struct Written {
  fs::path rvp;
  bool main_changed = false;
  std::vector<std::pair<fs::path, std::string>> redirected;
  std::vector<fs::path> redirected_backups;
  std::optional<fs::path> backup;
  std::size_t changed = 0;
};

json::object applied_answer(const fs::path& model_dir, const Written& w, const rvp_params::RvpDocument& document,
                            const CalibrationSession& session, const std::string& file_name) {
  json::object answer;
  answer["applied"] = true;
  // The file changed: the main .rvp, else the first one it redirects to.
  const bool redirected_only = !w.main_changed && !w.redirected.empty();
  const std::optional<fs::path> backup = redirected_only ? w.redirected_backups.front() : w.backup;
  answer["path"] = project_store::path_text(redirected_only ? w.redirected.front().first : w.rvp);
  answer["backup_path"] = backup ? json::value(project_store::path_text(*backup)) : json::value(nullptr);
  answer["values_changed"] = w.changed;
  answer["message"] = applied_message(document, session.best_parameters, file_name);
  // Every file written is named: values Raven reads from a redirected file changed there.
  answer["changed_files"] = written_files(model_dir, w.rvp, w.main_changed, w.redirected);
  if (auto gauge = gauge_label(session.gauge)) {
    answer["gauge"] = session.gauge;
    answer["message"] = fmt::format("{} The values were calibrated for {} at {}.", answer["message"].as_string().c_str(),
                                    session.objective_function, *gauge);
  }
  return answer;
}

}  // namespace

json::object CalibrationHub::apply(const project_store::ProjectStore& store, std::string_view calibration_id) const {
  auto session = load(store, calibration_id);
  if (calibration::is_live_status(session.status))
    throw AppError::bad_request("Wait for the calibration to finish or stop it before applying parameters.");
  if (session.best_parameters.empty()) throw AppError::bad_request("No best parameters available to apply");

  const auto model_dir = store.model_dir(session.project_id);
  const auto project = store.load(session.project_id);
  // Applies to one project take turns: each reads the .rvp the previous one wrote.
  auto gate = store.hold_for_model_write(session.project_id, "applying calibrated values");
  const model_reader::Model model = model_reader::read_folder(model_dir, project.primary_rvi);
  const model_reader::ModelFile& rvp_file = rvp_to_write(model);
  Written w;
  w.rvp = rvp_file.path;
  auto document = model_reader::read_parameters(model, rvp_file);
  w.changed = document.apply_values(session.best_parameters);
  // Values Raven reads from a file the .rvp redirects to change there.
  w.redirected = document.changed_redirected_files();
  w.main_changed = !document.changed_files().empty() && document.changed_files().front() == w.rvp;

  if (w.changed > 0 && w.main_changed)
    w.backup = files::write_backup(store.env(), store.backups_dir(session.project_id),
                                   calibration::name_text(w.rvp, "model.rvp"), files::backup_stamp(), w.rvp);
  const auto file_name = calibration::name_text(w.rvp, "rvp");
  const auto now = timefmt::now();
  auto mark_applied = [&](CalibrationSession& s) {
    s.parameters_applied = true;
    s.updated_at = now;
    s.rvp_file = project_store::path_text(w.rvp.filename());
  };
  // The .rvp and the session's record change together, also across a kill.
  const auto live = find(calibration_id);
  CalibrationSession applied = live ? live->edit([](const CalibrationSession& s) { return s; }) : session;
  mark_applied(applied);
  files::ChangeSet change(store.env(), store.changes_dir(session.project_id) / (ids::new_uuid() + ".json"),
                          fmt::format("applying the calibrated parameters to {}", file_name));
  // In the encoding the file was read in.
  if (w.main_changed)
    change.replace_with(w.rvp, text::model_bytes(document.text(), document.encoding(), file_name), w.backup);
  for (const auto& [path, bytes] : w.redirected) {
    w.redirected_backups.push_back(files::write_backup(store.env(), store.backups_dir(session.project_id),
                                                       calibration::name_text(path, "model.rvp"), files::backup_stamp(),
                                                       path));
    change.replace_with(path, bytes, w.redirected_backups.back());
  }
  if (calibration::is_plain_name(calibration_id))
    change.replace_with(calibration::session_file(calibration::sessions_dir(store, session.project_id), calibration_id),
                        calibration::session_text(applied));
  change.commit();
  if (live) {
    // Written again under the session's own lock, so that no snapshot of before the apply
    // that a background store is writing now outlasts it.
    live->edit(mark_applied);
    CalibrationHub::store(store, *live);
  }
  return applied_answer(model_dir, w, document, session, file_name);
}

}  // namespace tolvane::calibration
