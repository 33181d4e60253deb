#pragma once
// The bodies of the calibration start, the sensitivity analysis and its cancel request,
// each read through its declared shape.
#include "core/body_shape.hpp"
#include "core/json.hpp"
#include "services/calibration/session_store.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace tolvane::calibration {

// One CalibParam: `lower` also as `min` or `min_value`, `upper` as `max` or `max_value`,
// `initial` as `default` or `default_value`; for the records that hold a list of them.
const body::Shape<CalibParam>& body_shape(std::type_identity<CalibParam>);

struct CalibrationStart {
  std::string project_id;
  std::optional<std::string> method;
  std::optional<std::string> algorithm;
  std::optional<std::uint32_t> max_iterations;
  std::optional<std::string> objective_function;
  std::optional<std::string> gauge;  // the subbasin id of the pair scored; the first pair without one
  std::optional<std::vector<CalibParam>> parameters;
  std::optional<json::value> algorithm_settings;
};
const body::Shape<CalibrationStart>& body_shape(std::type_identity<CalibrationStart>);

struct SensitivityRequest {
  std::string project_id;
  std::optional<std::string> method;
  std::optional<std::uint32_t> n_samples;
  std::optional<std::string> objective_function;
  std::optional<std::string> gauge;  // as in CalibrationStart
  std::optional<json::value> method_settings;
  std::vector<CalibParam> parameters;  // a given list may not be null
};
const body::Shape<SensitivityRequest>& body_shape(std::type_identity<SensitivityRequest>);

struct ProjectBody {
  std::string project_id;
};
const body::Shape<ProjectBody>& body_shape(std::type_identity<ProjectBody>);

}  // namespace tolvane::calibration
