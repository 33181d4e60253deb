/*
 * Declares how JSON keys map to the fields of the calibration request structs. Each body_shape
 * overload builds one table of members, pairing a key with a pointer to the field it fills, and
 * hands out a reference to it. A new request field needs an entry here as well as in its struct.
 */
#include "services/calibration/request_bodies.hpp"

namespace tolvane::calibration {

// The unnamed argument carries no data; its type alone selects the overload.
const body::Shape<CalibParam>& body_shape(std::type_identity<CalibParam>) {
  using namespace body;
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. C++ makes this initialization happen once even when threads call together.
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

const body::Shape<CalibrationStart>& body_shape(std::type_identity<CalibrationStart>) {
  using namespace body;
  // These optional fields name no fallback, and parameters is itself optional here, so a missing
  // list can be told apart from an empty one.
  static const Shape<CalibrationStart> shape(
      "CalibrationStart", {
                              member("project_id", &CalibrationStart::project_id),
                              member_or("method", &CalibrationStart::method),
                              member_or("algorithm", &CalibrationStart::algorithm),
                              member_or("max_iterations", &CalibrationStart::max_iterations),
                              member_or("objective_function", &CalibrationStart::objective_function),
                              member_or("gauge", &CalibrationStart::gauge),
                              member_or("parameters", &CalibrationStart::parameters),
                              member_or("algorithm_settings", &CalibrationStart::algorithm_settings),
                          });
  return shape;
}

const body::Shape<SensitivityRequest>& body_shape(std::type_identity<SensitivityRequest>) {
  using namespace body;
  // The parameters field is a plain vector with no state for "absent", so it names an empty array
  // as its fallback.
  static const Shape<SensitivityRequest> shape(
      "SensitivityRequest", {
                                member("project_id", &SensitivityRequest::project_id),
                                member_or("method", &SensitivityRequest::method),
                                member_or("n_samples", &SensitivityRequest::n_samples),
                                member_or("objective_function", &SensitivityRequest::objective_function),
                                member_or("gauge", &SensitivityRequest::gauge),
                                member_or("method_settings", &SensitivityRequest::method_settings),
                                member_or("parameters", &SensitivityRequest::parameters, json::array{}),
                            });
  return shape;
}

const body::Shape<ProjectBody>& body_shape(std::type_identity<ProjectBody>) {
  static const body::Shape<ProjectBody> shape("ProjectBody", {body::member("project_id", &ProjectBody::project_id)});
  return shape;
}

}  // namespace tolvane::calibration
