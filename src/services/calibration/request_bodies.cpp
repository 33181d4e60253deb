#include "services/calibration/request_bodies.hpp"

namespace tolvane::calibration {

namespace {

std::optional<std::string> text_if(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::optional<std::string>(std::string(v->get_string())) : std::nullopt;
}

std::optional<double> number_if(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v ? json::as_number(*v) : std::nullopt;
}

std::optional<std::uint32_t> count_if(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(v->to_number<std::uint64_t>());
}

std::vector<CalibParam> params_of(const json::value& v) {
  std::vector<CalibParam> out;
  for (const auto& p : v.as_array()) out.push_back(calib_param_from(p.as_object()));
  return out;
}

std::optional<json::value> any_if(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v ? std::optional<json::value>(*v) : std::nullopt;
}

}  // namespace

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

CalibParam calib_param_from(const json::object& o) {
  return {std::string(o.at("name").as_string()), *json::as_number(o.at("lower")), *json::as_number(o.at("upper")),
          number_if(o, "initial"), text_if(o, "transform")};
}

const body::Type& CalibrationStart::shape() {
  static const body::Type t = body::record(
      "CalibrationStart", {
                              body::required("project_id", body::string()),
                              body::defaulted("method", body::optional(body::string())),
                              body::defaulted("algorithm", body::optional(body::string())),
                              body::defaulted("max_iterations", body::optional(body::u32())),
                              body::defaulted("objective_function", body::optional(body::string())),
                              body::defaulted("parameters", body::optional(body::array_of(calib_param_shape()))),
                              body::defaulted("algorithm_settings", body::optional(body::any())),
                          });
  return t;
}

CalibrationStart CalibrationStart::from_json(const json::value& v) {
  const auto& o = v.as_object();
  CalibrationStart s;
  s.project_id = std::string(o.at("project_id").as_string());
  s.method = text_if(o, "method");
  s.algorithm = text_if(o, "algorithm");
  s.max_iterations = count_if(o, "max_iterations");
  s.objective_function = text_if(o, "objective_function");
  if (const auto* p = o.if_contains("parameters")) s.parameters = params_of(*p);
  s.algorithm_settings = any_if(o, "algorithm_settings");
  return s;
}

const body::Type& SensitivityRequest::shape() {
  static const body::Type t = body::record(
      "SensitivityRequest", {
                                body::required("project_id", body::string()),
                                body::defaulted("method", body::optional(body::string())),
                                body::defaulted("n_samples", body::optional(body::u32())),
                                body::defaulted("objective_function", body::optional(body::string())),
                                body::defaulted("method_settings", body::optional(body::any())),
                                body::defaulted("parameters", body::array_of(calib_param_shape()), json::array{}),
                            });
  return t;
}

SensitivityRequest SensitivityRequest::from_json(const json::value& v) {
  const auto& o = v.as_object();
  SensitivityRequest s;
  s.project_id = std::string(o.at("project_id").as_string());
  s.method = text_if(o, "method");
  s.n_samples = count_if(o, "n_samples");
  s.objective_function = text_if(o, "objective_function");
  s.method_settings = any_if(o, "method_settings");
  s.parameters = params_of(o.at("parameters"));
  return s;
}

const body::Type& ProjectBody::shape() {
  static const body::Type t = body::record("ProjectBody", {body::required("project_id", body::string())});
  return t;
}

ProjectBody ProjectBody::from_json(const json::value& v) {
  return {std::string(v.as_object().at("project_id").as_string())};
}

}  // namespace tolvane::calibration
