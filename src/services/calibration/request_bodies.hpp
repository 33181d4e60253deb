#pragma once
// The bodies of the calibration start, the sensitivity analysis and its cancel request:
// their declared shapes for the body reader and the records built from what it read.
#include "core/body.hpp"
#include "core/body_shape.hpp"
#include "core/json.hpp"
#include "services/calibration/session_store.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace tolvane {

// The shape of one CalibParam and its reading, for records that hold a list of them.
const body::Shape<CalibParam>& body_shape(std::type_identity<CalibParam>);

}  // namespace tolvane

namespace tolvane::calibration {

// The shape of one CalibParam: `lower` also as `min` or `min_value`, `upper` as `max` or
// `max_value`, `initial` as `default` or `default_value`.
const body::Type& calib_param_shape();
// A CalibParam from an object the reader accepted against calib_param_shape().
CalibParam calib_param_from(const json::object& o);

struct CalibrationStart {
  std::string project_id;
  std::optional<std::string> method;
  std::optional<std::string> algorithm;
  std::optional<std::uint32_t> max_iterations;
  std::optional<std::string> objective_function;
  std::optional<std::vector<CalibParam>> parameters;
  std::optional<json::value> algorithm_settings;

  static const body::Type& shape();
  static CalibrationStart from_json(const json::value& v);
};

struct SensitivityRequest {
  std::string project_id;
  std::optional<std::string> method;
  std::optional<std::uint32_t> n_samples;
  std::optional<std::string> objective_function;
  std::optional<json::value> method_settings;
  std::vector<CalibParam> parameters;  // a given list may not be null

  static const body::Type& shape();
  static SensitivityRequest from_json(const json::value& v);
};

struct ProjectBody {
  std::string project_id;

  static const body::Type& shape();
  static ProjectBody from_json(const json::value& v);
};

}  // namespace tolvane::calibration
