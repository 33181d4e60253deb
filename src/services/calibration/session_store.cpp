/*
 * Turns calibration sessions into JSON text and back, and saves each one as a file in its
 * project's state folder. Saving goes from to_json through session_text to persist_text, which
 * checks the id, makes the folder and writes. Loading goes through parse_session, which checks the
 * text against the shapes declared here. The shapes and the to_json methods name the same keys, so
 * a key changed in one must change in the other. The key order in CalibrationSession::to_json
 * matters as well, because with_history splices entries into finished text by looking for two
 * neighbouring keys.
 */
#include "services/calibration/session_store.hpp"

#include "core/app_error.hpp"
#include "core/file_env.hpp"
#include "core/logging.hpp"
#include "core/body.hpp"
#include "core/body_shape.hpp"
#include "services/calibration/request_bodies.hpp"
#include "services/project_store/project_store.hpp"

#include <fmt/format.h>

#include <system_error>
#include <type_traits>
#include <variant>

namespace tolvane::calibration {

// Beside HistoryEntry, where the session's list of entries finds it; no other file reads
// stored entries.
const body::Shape<HistoryEntry>& body_shape(std::type_identity<HistoryEntry>) {
  using namespace body;
  // Built on the first call and shared from then on; the language makes the initialisation of a
  // local static safe across threads.
  static const Shape<HistoryEntry> shape("HistoryEntry", {
                                                             member("iteration", &HistoryEntry::iteration),
                                                             member_or("trial", &HistoryEntry::trial),
                                                             member_or("objective_value", &HistoryEntry::objective_value),
                                                             member_or("score", &HistoryEntry::score),
                                                             member_or("best_objective", &HistoryEntry::best_objective),
                                                             member("improved", &HistoryEntry::improved),
                                                             member("parameters", &HistoryEntry::parameters),
                                                             member_or("metrics", &HistoryEntry::metrics, json::object{}),
                                                             member_or("error", &HistoryEntry::error),
                                                             member_by<DateTime>("at", &HistoryEntry::at),
                                                         });
  return shape;
}

namespace {

namespace fs = std::filesystem;

// The last two members carry defaults because to_json writes them only for a calibration on the
// cluster. first_is_baseline and best_trial are absent here and in to_json, so a session read back
// from its file does not bring them along.
const body::Shape<CalibrationSession>& session_shape() {
  using namespace body;
  static const Shape<CalibrationSession> shape(
      "CalibrationSession",
      {
          member("calibration_id", &CalibrationSession::calibration_id),
          member("project_id", &CalibrationSession::project_id),
          member("status", &CalibrationSession::status),
          member("algorithm", &CalibrationSession::algorithm),
          member_or("algorithm_settings", &CalibrationSession::algorithm_settings, json::object{}),
          member("objective_function", &CalibrationSession::objective_function),
          member_or("gauge", &CalibrationSession::gauge, json::object{}),
          member("engine", &CalibrationSession::engine),
          member("current_iteration", &CalibrationSession::current_iteration),
          member("max_iterations", &CalibrationSession::max_iterations),
          member_or("best_objective", &CalibrationSession::best_objective),
          member_or("best_score", &CalibrationSession::best_score),
          member("best_parameters", &CalibrationSession::best_parameters),
          member_or("best_metrics", &CalibrationSession::best_metrics, json::object{}),
          member("parameters", &CalibrationSession::parameters),
          member("history", &CalibrationSession::history),
          member_or("message", &CalibrationSession::message),
          member_or("rvp_file", &CalibrationSession::rvp_file),
          member("parameters_applied", &CalibrationSession::parameters_applied),
          member("failed_evaluations", &CalibrationSession::failed_evaluations),
          member_or("baseline_objective", &CalibrationSession::baseline_objective),
          member_or("baseline_metrics", &CalibrationSession::baseline_metrics, json::object{}),
          member_or("parameter_modes", &CalibrationSession::parameter_modes, json::object{}),
          member_by<DateTime>("created_at", &CalibrationSession::created_at),
          member_by<DateTime>("updated_at", &CalibrationSession::updated_at),
          member_or("on_cluster", &CalibrationSession::on_cluster, false),
          member_or("cluster_jobs", &CalibrationSession::cluster_jobs, json::object{}),
      });
  return shape;
}

[[noreturn]] void corrupt(std::string_view reason) {
  throw AppError::internal(fmt::format("Corrupt calibration session: {}", reason));
}

// Times are written with the Z offset, so the text does not depend on the machine's time zone.
std::string utc_text(timefmt::TimePoint tp) { return timefmt::format(tp, timefmt::Offset::Z); }

}  // namespace

// Reading has two stages that fail in different ways. read_json returns an error holding a
// position in the text, and the shape's read throws Unreadable with a path into the JSON. Both end
// in corrupt, which never returns, so the std::get below is reached only when a value is there.
CalibrationSession parse_session(std::string_view text) {
  auto result = body::read_json(text, session_shape().type());
  if (const auto* err = std::get_if<body::Error>(&result)) {
    std::string reason = err->message;
    // A line of 0 means the error has no position, and the message then stands alone.
    if (err->line > 0) reason += fmt::format(" at line {} column {}", err->line, err->column);
    corrupt(reason);
  }
  try {
    return session_shape().read(std::get<json::value>(result));
  } catch (const body::Unreadable& refused) {
    corrupt(fmt::format("{} in {}", refused.what(), refused.path()));
  }
}

// Every other status, an unknown or empty one included, counts as not live.
bool is_live_status(std::string_view status) {
  return status == "starting" || status == "running" || status == "stopping";
}

bool is_plain_name(std::string_view id) {
  // The explicit length 3 keeps the NUL in the set of refused characters; without it the view
  // would stop after the slash and the backslash.
  return !id.empty() && id != "." && id != ".." && id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

json::value number_or_null(const std::optional<double>& v) { return v ? json::number(*v) : json::value(nullptr); }
json::value text_or_null(const std::optional<std::string>& v) { return v ? json::value(*v) : json::value(nullptr); }

// with_history searches for keys written without spaces between them, so it relies on this compact
// form.
std::string session_text(const CalibrationSession& session) { return json::write_compact(session.to_json()); }

// The folder is made on each call, so a caller that only wants to look also creates it.
std::filesystem::path sessions_dir(const project_store::ProjectStore& store, std::string_view project_id) {
  auto dir = store.state_dir(project_id) / "calibrations";
  store.env().make_folder(dir);
  return dir;
}

// Joins the id as it stands, so it must have passed is_plain_name before: "../x" would lead out of
// the folder.
std::filesystem::path session_file(const std::filesystem::path& sessions_dir, std::string_view calibration_id) {
  return sessions_dir / (std::string(calibration_id) + ".json");
}

std::optional<std::string> persist(const project_store::ProjectStore& store, const CalibrationSession& session) {
  return persist_text(store, session.project_id, session.calibration_id, session_text(session));
}

std::optional<std::string> persist_text(const project_store::ProjectStore& store, std::string_view project_id,
                                        std::string_view calibration_id, const std::string& text) {
  // Refused before a path is built from the id, so nothing on disk is touched.
  if (!is_plain_name(calibration_id)) return "the calibration's id is not a file name";
  // A store never fails the calibration that makes it; the previous file stays.
  std::string where = fmt::format("the folder of the project {}", project_id);
  // At first the text in where names only the project; it becomes the file's path once the folder
  // is known. A failure in sessions_dir is therefore logged with the project, and a failed write
  // with the file.
  try {
    auto dir = sessions_dir(store, project_id);
    where = session_file(dir, calibration_id).string();
    store.env().write(session_file(dir, calibration_id), text);
    return std::nullopt;
  } catch (const std::exception&) {
    const std::string why = to_app_error(std::current_exception()).text();
    logging::get("tolvane::calibration")->error("Could not save the calibration {} to {}: {}", calibration_id, where, why);
    return why;
  }
}

std::string with_history(std::string_view head, const std::vector<std::string>& entries) {
  // The key that follows "history" pins the place: strings in the text are escaped, so
  // this sequence appears nowhere else.
  constexpr std::string_view kEmpty = "\"history\":[],\"message\":";
  const auto at = head.find(kEmpty);
  // Without the sequence the head comes back unchanged and holds none of the entries. The head
  // must therefore be the session_text of a session whose history is empty.
  if (at == std::string_view::npos) return std::string(head);
  std::size_t size = head.size();
  // Adds one byte per entry for its comma. That is one more than needed, as the first entry has
  // none, and it affects only the reservation.
  for (const auto& e : entries) size += e.size() + 1;
  std::string out;
  out.reserve(size);
  // This is the position just after the opening bracket, so the rest of the head starts with the
  // closing one. Entries A and B turn "history":[],"message":null into
  // "history":[A,B],"message":null.
  const auto open = at + std::string_view("\"history\":[").size();
  out.append(head.substr(0, open));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out.push_back(',');
    out.append(entries[i]);
  }
  out.append(head.substr(open));
  return out;
}

json::object CalibParam::to_json() const {
  // The object keeps its keys in the order of insertion, so the order of these statements is the
  // order in the file.
  json::object o;
  o["name"] = name;
  o["lower"] = json::number(lower);
  o["upper"] = json::number(upper);
  o["initial"] = calibration::number_or_null(initial);
  o["transform"] = calibration::text_or_null(transform);
  return o;
}

json::object HistoryEntry::to_json() const {
  using namespace calibration;
  json::object o;
  o["iteration"] = iteration;
  // Without a trial the key is left out altogether, while the other absent values here are written
  // as null.
  if (trial) o["trial"] = *trial;
  o["objective_value"] = number_or_null(objective_value);
  o["score"] = number_or_null(score);
  o["best_objective"] = number_or_null(best_objective);
  o["improved"] = improved;
  o["parameters"] = parameters;
  o["metrics"] = metrics;
  o["error"] = text_or_null(error);
  o["at"] = utc_text(at);
  return o;
}

std::optional<double> CalibrationSession::best_value(std::string_view parameter) const {
  return json::get_number(best_parameters, parameter);
}

// Renders every history entry anew, so the cost grows with the number of evaluations. with_history
// gives the same text from entries that were rendered earlier.
json::object CalibrationSession::to_json() const {
  using namespace calibration;
  json::array params;
  for (const auto& p : parameters) params.push_back(p.to_json());
  json::array entries;
  entries.reserve(history.size());
  for (const auto& e : history) entries.push_back(e.to_json());
  json::object o;
  o["calibration_id"] = calibration_id;
  o["project_id"] = project_id;
  o["status"] = status;
  o["algorithm"] = algorithm;
  o["algorithm_settings"] = algorithm_settings;
  o["objective_function"] = objective_function;
  o["gauge"] = gauge;
  o["engine"] = engine;
  o["current_iteration"] = current_iteration;
  o["max_iterations"] = max_iterations;
  o["best_objective"] = number_or_null(best_objective);
  o["best_score"] = number_or_null(best_score);
  o["best_parameters"] = best_parameters;
  o["best_metrics"] = best_metrics;
  o["parameters"] = std::move(params);
  o["history"] = std::move(entries);
  // This must stay directly after "history": with_history finds its place by the two keys side by
  // side, and a key between them would keep it from inserting the entries.
  o["message"] = text_or_null(message);
  o["rvp_file"] = text_or_null(rvp_file);
  o["parameters_applied"] = parameters_applied;
  o["failed_evaluations"] = failed_evaluations;
  o["baseline_objective"] = number_or_null(baseline_objective);
  o["baseline_metrics"] = baseline_metrics;
  o["parameter_modes"] = parameter_modes;
  o["created_at"] = utc_text(created_at);
  o["updated_at"] = utc_text(updated_at);
  // Jobs held while on_cluster is false are not written; on reading, session_shape fills in false
  // and an empty object.
  if (on_cluster) {
    o["on_cluster"] = true;
    o["cluster_jobs"] = cluster_jobs;
  }
  return o;
}

}  // namespace tolvane::calibration
