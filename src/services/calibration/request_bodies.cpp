#include "services/calibration/request_bodies.hpp"

namespace tolvane {

const body::Shape<CalibParam>& body_shape(std::type_identity<CalibParam>) {
  using namespace body;
  static const Shape<CalibParam> shape(
      "CalibParam", {
                        member("name", &CalibParam::name),
                        member("lower", &CalibParam::lower, {"min", "min_value"}),
                        member("upper", &CalibParam::upper, {"max", "max_value"}),
                        member_or("initial", &CalibParam::initial, std::nullopt, {"default", "default_value"}),
                        member_or("transform", &CalibParam::transform),
                    });
  return shape;
}

}  // namespace tolvane

namespace tolvane::calibration {

const body::Type& calib_param_shape() { return body_shape(std::type_identity<CalibParam>{}).type(); }

CalibParam calib_param_from(const json::object& o) { return body_shape(std::type_identity<CalibParam>{}).read(o); }

namespace {

const body::Shape<CalibrationStart>& calibration_start_shape() {
  using namespace body;
  static const Shape<CalibrationStart> shape(
      "CalibrationStart", {
                              member("project_id", &CalibrationStart::project_id),
                              member_or("method", &CalibrationStart::method),
                              member_or("algorithm", &CalibrationStart::algorithm),
                              member_or("max_iterations", &CalibrationStart::max_iterations),
                              member_or("objective_function", &CalibrationStart::objective_function),
                              member_or("parameters", &CalibrationStart::parameters),
                              member_or("algorithm_settings", &CalibrationStart::algorithm_settings),
                          });
  return shape;
}

const body::Shape<SensitivityRequest>& sensitivity_request_shape() {
  using namespace body;
  static const Shape<SensitivityRequest> shape(
      "SensitivityRequest", {
                                member("project_id", &SensitivityRequest::project_id),
                                member_or("method", &SensitivityRequest::method),
                                member_or("n_samples", &SensitivityRequest::n_samples),
                                member_or("objective_function", &SensitivityRequest::objective_function),
                                member_or("method_settings", &SensitivityRequest::method_settings),
                                member_or("parameters", &SensitivityRequest::parameters, json::array{}),
                            });
  return shape;
}

const body::Shape<ProjectBody>& project_body_shape() {
  static const body::Shape<ProjectBody> shape("ProjectBody", {body::member("project_id", &ProjectBody::project_id)});
  return shape;
}

}  // namespace

const body::Type& CalibrationStart::shape() { return calibration_start_shape().type(); }
CalibrationStart CalibrationStart::from_json(const json::value& v) { return calibration_start_shape().read(v); }

const body::Type& SensitivityRequest::shape() { return sensitivity_request_shape().type(); }
SensitivityRequest SensitivityRequest::from_json(const json::value& v) { return sensitivity_request_shape().read(v); }

const body::Type& ProjectBody::shape() { return project_body_shape().type(); }
ProjectBody ProjectBody::from_json(const json::value& v) { return project_body_shape().read(v); }

}  // namespace tolvane::calibration
