#include "services/calibration/session_store.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/body.hpp"
#include "services/calibration/calibration_hub.hpp"
#include "services/project_store/project_store.hpp"

#include <fmt/format.h>

#include <system_error>

namespace tolvane {
namespace calibration {
namespace {

namespace fs = std::filesystem;

const body::Type& calib_param_shape() {
  static const body::Type t = body::record(
      "CalibParam", {
                        body::required("name", body::string()),
                        body::required("lower", body::f64(), {"min", "min_value"}),
                        body::required("upper", body::f64(), {"max", "max_value"}),
                        body::defaulted("initial", body::optional(body::f64()), std::nullopt, {"default", "default_value"}),
                        body::defaulted("transform", body::optional(body::string())),
                    });
  return t;
}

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
          body::required("parameters", body::array_of(calib_param_shape())),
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

CalibParam calib_param_from(const json::object& o) {
  return {text_of(o, "name"), *json::as_number(o.at("lower")), *json::as_number(o.at("upper")),
          optional_number(o, "initial"), optional_text(o, "transform")};
}

HistoryEntry history_entry_from(const json::object& o, std::size_t index) {
  HistoryEntry e;
  e.iteration = static_cast<std::uint32_t>(o.at("iteration").to_number<std::uint64_t>());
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
  s.objective_function = text_of(o, "objective_function");
  for (const auto& p : o.at("parameters").as_array()) s.parameters.push_back(calib_param_from(p.as_object()));
  const auto& history = o.at("history").as_array();
  for (std::size_t i = 0; i < history.size(); ++i) s.history.push_back(history_entry_from(history[i].as_object(), i));
  s.message = optional_text(o, "message");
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

}  // namespace calibration

json::object HistoryEntry::to_json() const {
  auto number_or_null = [](const std::optional<double>& v) { return v ? json::number(*v) : json::value(nullptr); };
  json::object o;
  o["iteration"] = iteration;
  o["objective_value"] = number_or_null(objective_value);
  o["score"] = number_or_null(score);
  o["best_objective"] = number_or_null(best_objective);
  o["improved"] = improved;
  o["parameters"] = parameters;
  o["metrics"] = metrics;
  o["error"] = error ? json::value(*error) : json::value(nullptr);
  o["at"] = timefmt::format(at, timefmt::Offset::Z);
  return o;
}

CalibrationSession CalibrationHub::load(const ProjectStore& store, std::string_view calibration_id) const {
  namespace fs = std::filesystem;
  if (!calibration::is_plain_name(calibration_id)) throw AppError::not_found("Calibration not found");
  const fs::path registry = store.registry_dir();
  std::error_code ec;
  // A store without a registry yet holds no project, so no calibration either.
  if (!fs::exists(registry, ec)) throw AppError::not_found("Calibration not found");
  fs::directory_iterator it(registry, ec);
  if (ec) throw AppError::io(ec);
  const std::string file_name = std::string(calibration_id) + ".json";
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path file = it->path() / "calibrations" / file_name;
    if (!fs::is_regular_file(file, ec)) continue;
    std::string text;
    try {
      text = files::read_file(file);
    } catch (const AppError&) {
      continue;
    }
    auto session = calibration::parse_session(text);
    if (calibration::is_live_status(session.status)) {
      // Nothing runs it any more: the program stopped while it was running.
      session.status = "interrupted";
      session.message = "The app stopped while this calibration was running. Best parameters so far are kept.";
    }
    return session;
  }
  throw AppError::not_found("Calibration not found");
}

json::object CalibrationHub::history(const ProjectStore& store, std::string_view calibration_id) const {
  auto session = load(store, calibration_id);
  json::array entries;
  entries.reserve(session.history.size());
  for (const auto& e : session.history) entries.push_back(e.to_json());
  return {{"history", std::move(entries)}};
}

}  // namespace tolvane
