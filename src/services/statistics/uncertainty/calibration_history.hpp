#pragma once
// Uncertainty estimates from the evaluations a calibration has already made: GLUE (the
// best-scoring parameter sets as the behavioural set) and the spread and correlation of
// the parameter values the search visited. The rows are the calibration's history
// entries as the calibration hub answers them.
#include "core/body_shape.hpp"
#include "core/json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace tolvane::statistics::uncertainty {

struct CalibrationSampleBody {
  std::string calibration_id;
  std::optional<double> keep_fraction;
  std::optional<double> threshold_quantile;
  std::optional<std::string> metric;
};
// Read through its declared shape ("struct CalibrationSampleBody").
const body::Shape<CalibrationSampleBody>& body_shape(std::type_identity<CalibrationSampleBody>);

// The rows of a calibration's {"history": [...]} answer; throws BadRequest when there
// are fewer than 2.
json::array calibration_history_rows(const json::value& history_answer);

// GLUE after the request's checks (metric present in some row, keep share in (0, 1]);
// throws BadRequest when a check fails.
json::object glue(const json::array& rows, const CalibrationSampleBody& request);
// GLUE proper: rows scored by the metric (or the calibration's own score), the threshold
// at quantile q of the scores. Never fails.
json::object glue_from_history(const json::array& rows, std::optional<std::string_view> metric, double q);

// Per parameter mean, spread, extremes and 5 % / 95 % points of every value tried, and
// the Pearson correlations between parameters over the evaluations that tried both.
json::object parameter_uncertainty_from_history(const json::array& rows);

}  // namespace tolvane::statistics::uncertainty
