#include "services/model_reader/model_reader.hpp"
#include "services/model_reader/raven_lines.hpp"
#include "services/calibration/apply.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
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

#include <cerrno>

namespace tolvane::calibration {

namespace fs = std::filesystem;

namespace {

// The file's name as text, or `fallback` when it has none or it is not UTF-8.
std::string name_text(const fs::path& path, std::string_view fallback) {
  auto name = path.filename().string();
  return name.empty() || !text::is_valid_utf8(name) ? std::string(fallback) : name;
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

std::string listed(const json::array& names) {
  std::vector<std::string> words;
  for (const auto& n : names) words.emplace_back(n.as_string());
  return text::join_words(words, "and");
}

}  // namespace

std::string backup_stamp() { return timefmt::file_stamp(timefmt::now(), timefmt::Fraction::Millis); }

fs::path create_backup(files::Env& env, const fs::path& backups_dir, const std::string& name, const std::string& stamp,
                       const fs::path& source) {
  const auto bytes = files::read_file(source);
  env.make_folder(backups_dir, files::Flush::Durable);
  fs::path candidate = backups_dir / fmt::format("{}.{}.bak", name, stamp);
  for (int n = 2; !env.create_new(candidate, bytes, files::Flush::Durable); ++n)
    candidate = backups_dir / fmt::format("{}.{}-{}.bak", name, stamp, n);
  return candidate;
}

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
  const model_reader::ModelFile& rvp_file =
      model_reader::usable_main(model, model_reader::Kind::Rvp, "No .rvp file found for this project");
  // A linked .rvp is shared with other models: the changed copy takes the link's place.
  const model_reader::WriteWay way = model_reader::write_way(model, rvp_file);
  if (way == model_reader::WriteWay::Refused)
    throw AppError::conflict(model_reader::shared_file_refusal(model, rvp_file));
  const std::optional<fs::path> rvp = rvp_file.path;
  auto document = model_reader::read_parameters(model, rvp_file);
  const std::size_t changed = document.apply_values(session.best_parameters);
  // Values Raven reads from a file the .rvp redirects to change there.
  const auto redirected = document.changed_redirected_files();
  const bool main_changed = !document.changed_files().empty() && document.changed_files().front() == *rvp;

  std::optional<fs::path> backup;
  if (changed > 0) {
    if (main_changed)
      backup = calibration::create_backup(store.env(), store.backups_dir(session.project_id),
                                          calibration::name_text(*rvp, "model.rvp"), calibration::backup_stamp(), *rvp);
  }
  const auto file_name = calibration::name_text(*rvp, "rvp");
  const auto now = timefmt::now();
  auto mark_applied = [&](CalibrationSession& s) {
    s.parameters_applied = true;
    s.updated_at = now;
    s.rvp_file = project_store::path_text(rvp->filename());
  };
  // The .rvp and the session's record change together, also across a kill.
  const auto live = find(calibration_id);
  CalibrationSession applied = live ? live->edit([](const CalibrationSession& s) { return s; }) : session;
  mark_applied(applied);
  files::ChangeSet change(store.env(), store.changes_dir(session.project_id) / (ids::new_uuid() + ".json"),
                          fmt::format("applying the calibrated parameters to {}", file_name));
  // In the encoding the file was read in.
  if (main_changed)
    change.replace_with(*rvp, text::model_bytes(document.text(), document.encoding(), file_name), backup);
  for (const auto& [path, bytes] : redirected)
    change.replace_with(path, bytes,
                        calibration::create_backup(store.env(), store.backups_dir(session.project_id),
                                                   calibration::name_text(path, "model.rvp"), calibration::backup_stamp(),
                                                   path));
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

  json::object answer;
  answer["applied"] = true;
  answer["path"] = project_store::path_text(*rvp);
  answer["backup_path"] = backup ? json::value(project_store::path_text(*backup)) : json::value(nullptr);
  answer["values_changed"] = changed;
  // Every file written is named: values Raven reads from a redirected file changed there.
  json::array written = written_files(model_dir, *rvp, main_changed, redirected);
  answer["message"] = changed > 0 && !written.empty()
                          ? fmt::format("Updated {} value(s) in {}. Backup saved.", changed, listed(written))
                          : fmt::format("No changes: {} already has these values.", file_name);
  answer["changed_files"] = std::move(written);
  if (auto gauge = calibration::gauge_label(session.gauge)) {
    answer["gauge"] = session.gauge;
    answer["message"] = fmt::format("{} The values were calibrated for {} at {}.", answer["message"].as_string().c_str(),
                                    session.objective_function, *gauge);
  }
  return answer;
}

}  // namespace tolvane::calibration
