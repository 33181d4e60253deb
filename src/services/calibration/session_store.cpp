#include "services/calibration/session_store.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/body.hpp"
#include "core/body_shape.hpp"
#include "services/calibration/request_bodies.hpp"
#include "services/project_store/project_store.hpp"

#include <fmt/format.h>

#include <system_error>

namespace tolvane {
namespace calibration {
namespace {

namespace fs = std::filesystem;

const body::Type& history_entry_shape() {
  static const body::Type t = body::record(
      "HistoryEntry", {
                          body::required("iteration", body::u32()),
                          body::defaulted("objective_value", body::optional(body::f64())),
                          body::defaulted("score", body::optional(body::f64())),
                          body::defaulted("best_objective", body::optional(body::f64())),
                          body::required("improved", body::boolean()),
                          body::required("parameters", body::any_object()),
                          body::defaulted("metrics", body::any_object(), json::object{}),
                          body::defaulted("error", body::optional(body::string())),
                          body::required("at", body::string()),
                      });
  return t;
}

const body::Type& session_shape() {
  static const body::Type t = body::record(
      "CalibrationSession",
      {
          body::required("calibration_id", body::string()),
          body::required("project_id", body::string()),
          body::required("status", body::string()),
          body::required("algorithm", body::string()),
          body::defaulted("algorithm_settings", body::any_object(), json::object{}),
          body::required("objective_function", body::string()),
          body::required("engine", body::string()),
          body::required("current_iteration", body::u32()),
          body::required("max_iterations", body::u32()),
          body::defaulted("best_objective", body::optional(body::f64())),
          body::defaulted("best_score", body::optional(body::f64())),
          body::required("best_parameters", body::any_object()),
          body::defaulted("best_metrics", body::any_object(), json::object{}),
          body::required("parameters", body::array_of(body::shape_of<CalibParam>().type())),
          body::required("history", body::array_of(history_entry_shape())),
          body::defaulted("message", body::optional(body::string())),
          body::defaulted("rvp_file", body::optional(body::string())),
          body::required("parameters_applied", body::boolean()),
          body::required("failed_evaluations", body::u32()),
          body::defaulted("baseline_objective", body::optional(body::f64())),
          body::defaulted("baseline_metrics", body::any_object(), json::object{}),
          body::defaulted("parameter_modes", body::any_object(), json::object{}),
          body::required("created_at", body::string()),
          body::required("updated_at", body::string()),
      });
  return t;
}

[[noreturn]] void corrupt(std::string_view reason) {
  throw AppError::internal(fmt::format("Corrupt calibration session: {}", reason));
}

std::string text_of(const json::object& o, std::string_view key) { return std::string(o.at(key).as_string()); }

std::optional<std::string> optional_text(const json::object& o, std::string_view key) {
  const auto* v = json::find(o, key);
  return v && v->is_string() ? std::optional<std::string>(std::string(v->get_string())) : std::nullopt;
}

std::optional<double> optional_number(const json::object& o, std::string_view key) {
  const auto* v = json::find(o, key);
  return v ? json::as_number(*v) : std::nullopt;
}

timefmt::TimePoint date_time(const json::object& o, std::string_view key, std::string_view where) {
  auto text = text_of(o, key);
  auto tp = timefmt::parse(text);
  if (!tp) corrupt(fmt::format("invalid date-time `{}` in {}{}", text, where, key));
  return *tp;
}

std::uint32_t count_of(const json::object& o, std::string_view key) {
  return static_cast<std::uint32_t>(o.at(key).to_number<std::uint64_t>());
}

HistoryEntry history_entry_from(const json::object& o, std::size_t index) {
  HistoryEntry e;
  e.iteration = count_of(o, "iteration");
  e.objective_value = optional_number(o, "objective_value");
  e.score = optional_number(o, "score");
  e.best_objective = optional_number(o, "best_objective");
  e.improved = o.at("improved").as_bool();
  e.parameters = o.at("parameters").as_object();
  e.metrics = o.at("metrics").as_object();
  e.error = optional_text(o, "error");
  e.at = date_time(o, "at", fmt::format("history[{}].", index));
  return e;
}

std::string utc_text(timefmt::TimePoint tp) { return timefmt::format(tp, timefmt::Offset::Z); }

}  // namespace

CalibrationSession parse_session(std::string_view text) {
  auto result = body::read_json(text, session_shape());
  if (const auto* err = std::get_if<body::Error>(&result)) {
    std::string reason = err->message;
    if (err->line > 0) reason += fmt::format(" at line {} column {}", err->line, err->column);
    corrupt(reason);
  }
  const auto& o = std::get<json::value>(result).as_object();
  CalibrationSession s;
  s.calibration_id = text_of(o, "calibration_id");
  s.project_id = text_of(o, "project_id");
  s.status = text_of(o, "status");
  s.algorithm = text_of(o, "algorithm");
  s.algorithm_settings = o.at("algorithm_settings").as_object();
  s.objective_function = text_of(o, "objective_function");
  s.engine = text_of(o, "engine");
  s.current_iteration = count_of(o, "current_iteration");
  s.max_iterations = count_of(o, "max_iterations");
  s.best_objective = optional_number(o, "best_objective");
  s.best_score = optional_number(o, "best_score");
  s.best_parameters = o.at("best_parameters").as_object();
  s.best_metrics = o.at("best_metrics").as_object();
  for (const auto& p : o.at("parameters").as_array()) s.parameters.push_back(body::shape_of<CalibParam>().read(p));
  const auto& history = o.at("history").as_array();
  s.history.reserve(history.size());
  for (std::size_t i = 0; i < history.size(); ++i) s.history.push_back(history_entry_from(history[i].as_object(), i));
  s.message = optional_text(o, "message");
  s.rvp_file = optional_text(o, "rvp_file");
  s.parameters_applied = o.at("parameters_applied").as_bool();
  s.failed_evaluations = count_of(o, "failed_evaluations");
  s.baseline_objective = optional_number(o, "baseline_objective");
  s.baseline_metrics = o.at("baseline_metrics").as_object();
  s.parameter_modes = o.at("parameter_modes").as_object();
  s.created_at = date_time(o, "created_at", "");
  s.updated_at = date_time(o, "updated_at", "");
  return s;
}

bool is_live_status(std::string_view status) {
  return status == "starting" || status == "running" || status == "stopping";
}

bool is_plain_name(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

json::value number_or_null(const std::optional<double>& v) { return v ? json::number(*v) : json::value(nullptr); }
json::value text_or_null(const std::optional<std::string>& v) { return v ? json::value(*v) : json::value(nullptr); }

std::string session_text(const CalibrationSession& session) { return json::write_compact(session.to_json()); }

std::filesystem::path sessions_dir(const ProjectStore& store, std::string_view project_id) {
  auto dir = store.state_dir(project_id) / "calibrations";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw AppError::io(ec);
  return dir;
}

std::filesystem::path session_file(const std::filesystem::path& sessions_dir, std::string_view calibration_id) {
  return sessions_dir / (std::string(calibration_id) + ".json");
}

void persist(const ProjectStore& store, const CalibrationSession& session) {
  persist_text(store, session.project_id, session.calibration_id, session_text(session));
}

void persist_text(const ProjectStore& store, std::string_view project_id, std::string_view calibration_id,
                  const std::string& text) {
  // A store never fails the calibration that makes it; the previous file stays.
  try {
    if (!is_plain_name(calibration_id)) return;
    auto dir = sessions_dir(store, project_id);
    files::atomic_write(session_file(dir, calibration_id), text);
  } catch (const std::exception&) {
  }
}

std::string with_history(std::string_view head, const std::vector<std::string>& entries) {
  // The key that follows "history" pins the place: strings in the text are escaped, so
  // this sequence appears nowhere else.
  constexpr std::string_view kEmpty = "\"history\":[],\"message\":";
  const auto at = head.find(kEmpty);
  if (at == std::string_view::npos) return std::string(head);
  std::size_t size = head.size();
  for (const auto& e : entries) size += e.size() + 1;
  std::string out;
  out.reserve(size);
  const auto open = at + std::string_view("\"history\":[").size();
  out.append(head.substr(0, open));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out.push_back(',');
    out.append(entries[i]);
  }
  out.append(head.substr(open));
  return out;
}

}  // namespace calibration

json::object CalibParam::to_json() const {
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
  o["engine"] = engine;
  o["current_iteration"] = current_iteration;
  o["max_iterations"] = max_iterations;
  o["best_objective"] = number_or_null(best_objective);
  o["best_score"] = number_or_null(best_score);
  o["best_parameters"] = best_parameters;
  o["best_metrics"] = best_metrics;
  o["parameters"] = std::move(params);
  o["history"] = std::move(entries);
  o["message"] = text_or_null(message);
  o["rvp_file"] = text_or_null(rvp_file);
  o["parameters_applied"] = parameters_applied;
  o["failed_evaluations"] = failed_evaluations;
  o["baseline_objective"] = number_or_null(baseline_objective);
  o["baseline_metrics"] = baseline_metrics;
  o["parameter_modes"] = parameter_modes;
  o["created_at"] = utc_text(created_at);
  o["updated_at"] = utc_text(updated_at);
  return o;
}


}  // namespace tolvane
