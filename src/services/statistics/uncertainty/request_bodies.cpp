// The declared shapes of the uncertainty and performance routes' request bodies.
#include "services/statistics/uncertainty/bootstrap.hpp"
#include "services/statistics/uncertainty/calibration_history.hpp"
#include "services/statistics/uncertainty/ensemble.hpp"
#include "services/statistics/uncertainty/metric_bootstrap.hpp"
#include "services/statistics/uncertainty/performance.hpp"
#include "services/statistics/uncertainty/prediction_intervals.hpp"

#include "core/body_shape.hpp"

namespace tolvane::statistics::uncertainty {
namespace {

using body::member;
using body::member_or;
using body::nullable_or;

// The knobs shared by both bootstraps; each body's own defaults are its initial values.
template <typename Body>
void add_resampling_members(std::vector<body::Member<Body>>& members) {
  // These pointers are resolved for each Body at compile time, so a body without a field of one of
  // these names does not compile.
  members.push_back(nullable_or("block_length", &Body::block_length));
  members.push_back(nullable_or("n_bootstrap", &Body::n_bootstrap));
  members.push_back(nullable_or("confidence_level", &Body::confidence_level));
  members.push_back(member_or("include_samples", &Body::include_samples, false));
}

}  // namespace

// The unnamed argument carries no data; its type alone selects the overload for the wanted body.
const body::Shape<PairMetricBody>& body_shape(std::type_identity<PairMetricBody>) {
  // Built on the first call, once even if several threads arrive together, and kept for the life
  // of the program, so the returned reference stays valid. An empty list gets past this default
  // but is refused by performance_summary, which needs 2 values on each side.
  static const body::Shape<PairMetricBody> shape(
      "PairMetricBody", {member_or("observed", &PairMetricBody::observed, json::array{}),
                         member_or("simulated", &PairMetricBody::simulated, json::array{})});
  return shape;
}

const body::Shape<BootstrapBody>& body_shape(std::type_identity<BootstrapBody>) {
  // The lambda is called on the spot, because the shared members have to be appended to a vector
  // before the shape is made from it. It runs only while the static is being initialised.
  static const body::Shape<BootstrapBody> shape("BootstrapBody", [] {
    std::vector<body::Member<BootstrapBody>> members = {
        member_or("values", &BootstrapBody::values, json::array{}, {"data"}),
        nullable_or("statistic", &BootstrapBody::statistic),
        member_or("method", &BootstrapBody::method),
    };
    add_resampling_members(members);
    return members;
  }());
  return shape;
}

const body::Shape<ModelBootstrapBody>& body_shape(std::type_identity<ModelBootstrapBody>) {
  // Unlike in PairMetricBody, the two series are declared without an empty-array default. The
  // metric name is not checked here; model_bootstrap does that through require_pair_metric.
  static const body::Shape<ModelBootstrapBody> shape("ModelBootstrapBody", [] {
    std::vector<body::Member<ModelBootstrapBody>> members = {
        member("observed", &ModelBootstrapBody::observed),
        member("simulated", &ModelBootstrapBody::simulated),
        nullable_or("metric", &ModelBootstrapBody::metric),
    };
    // For this body the initial values are 30 for block_length, 500 for n_bootstrap and 0.95 for
    // confidence_level.
    add_resampling_members(members);
    return members;
  }());
  return shape;
}

const body::Shape<PredictionBody>& body_shape(std::type_identity<PredictionBody>) {
  // The empty default for confidence_levels works together with residual_prediction_intervals,
  // which replaces an empty list with the single level 0.9. The range of the levels is checked
  // there as well, not in this shape.
  static const body::Shape<PredictionBody> shape(
      "PredictionBody", {member("observed", &PredictionBody::observed), member("simulated", &PredictionBody::simulated),
                         nullable_or("source", &PredictionBody::source),
                         member_or("confidence_levels", &PredictionBody::confidence_levels, json::array{})});
  return shape;
}

const body::Shape<EnsembleBody>& body_shape(std::type_identity<EnsembleBody>) {
  static const body::Shape<EnsembleBody> shape("EnsembleBody", {member("members", &EnsembleBody::members)});
  return shape;
}

const body::Shape<CalibrationSampleBody>& body_shape(std::type_identity<CalibrationSampleBody>) {
  // Only calibration_id is declared through plain member; the other three go through member_or
  // with no default spelled out here.
  static const body::Shape<CalibrationSampleBody> shape(
      "CalibrationSampleBody", {member("calibration_id", &CalibrationSampleBody::calibration_id),
                                member_or("keep_fraction", &CalibrationSampleBody::keep_fraction),
                                member_or("threshold_quantile", &CalibrationSampleBody::threshold_quantile),
                                member_or("metric", &CalibrationSampleBody::metric)});
  return shape;
}

}  // namespace tolvane::statistics::uncertainty
