// The request bodies of the uncertainty and performance routes: the shapes the strict
// reader checks, and the bodies built from what it accepted (main field names, defaults
// filled in, absent optional fields left out).
#include "services/statistics/uncertainty/bootstrap.hpp"
#include "services/statistics/uncertainty/calibration_history.hpp"
#include "services/statistics/uncertainty/ensemble.hpp"
#include "services/statistics/uncertainty/metric_bootstrap.hpp"
#include "services/statistics/uncertainty/performance.hpp"
#include "services/statistics/uncertainty/prediction_intervals.hpp"

namespace tolvane::statistics {
namespace {

body::Type numbers() { return body::array_of(body::f64()); }

std::vector<double> numbers_of(const json::object& o, std::string_view key) {
  std::vector<double> out;
  if (const auto* v = json::find(o, key)) {
    out.reserve(v->as_array().size());
    for (const auto& x : v->as_array()) out.push_back(*json::as_number(x));
  }
  return out;
}

std::optional<std::uint64_t> count_of(const json::object& o, std::string_view key) {
  const auto* v = json::find(o, key);
  return v ? std::optional<std::uint64_t>(v->to_number<std::uint64_t>()) : std::nullopt;
}

// The knobs shared by both bootstraps, with the defaults of each.
std::vector<body::Field> resampling_fields() {
  return {
      body::defaulted("block_length", body::optional(body::u64())),
      body::defaulted("n_bootstrap", body::optional(body::u64())),
      body::defaulted("confidence_level", body::optional(body::f64())),
      body::defaulted("include_samples", body::boolean(), false),
  };
}

}  // namespace

const body::Type& PairMetricBody::shape() {
  static const body::Type t = body::record("PairMetricBody", {
                                                                 body::defaulted("observed", numbers(), json::array{}),
                                                                 body::defaulted("simulated", numbers(), json::array{}),
                                                             });
  return t;
}

PairMetricBody PairMetricBody::from_json(const json::value& v) {
  const auto& o = v.as_object();
  return {numbers_of(o, "observed"), numbers_of(o, "simulated")};
}

const body::Type& BootstrapBody::shape() {
  static const body::Type t = [] {
    std::vector<body::Field> fields = {
        body::defaulted("values", numbers(), json::array{}, {"data"}),
        body::defaulted("statistic", body::optional(body::string())),
        body::defaulted("method", body::optional(body::string())),
    };
    for (auto& f : resampling_fields()) fields.push_back(std::move(f));
    return body::record("BootstrapBody", std::move(fields));
  }();
  return t;
}

BootstrapBody BootstrapBody::from_json(const json::value& v) {
  const auto& o = v.as_object();
  BootstrapBody b;
  b.values = numbers_of(o, "values");
  b.statistic = json::get_string(o, "statistic").value_or("mean");
  b.method = json::get_string(o, "method");
  b.block_length = count_of(o, "block_length").value_or(1);
  b.n_bootstrap = count_of(o, "n_bootstrap").value_or(500);
  b.confidence_level = json::get_number(o, "confidence_level").value_or(0.95);
  b.include_samples = json::get_bool(o, "include_samples").value_or(false);
  return b;
}

const body::Type& ModelBootstrapBody::shape() {
  static const body::Type t = [] {
    std::vector<body::Field> fields = {
        body::required("observed", numbers()),
        body::required("simulated", numbers()),
        body::defaulted("metric", body::optional(body::string())),
    };
    for (auto& f : resampling_fields()) fields.push_back(std::move(f));
    return body::record("ModelBootstrapBody", std::move(fields));
  }();
  return t;
}

ModelBootstrapBody ModelBootstrapBody::from_json(const json::value& v) {
  const auto& o = v.as_object();
  ModelBootstrapBody b;
  b.observed = numbers_of(o, "observed");
  b.simulated = numbers_of(o, "simulated");
  b.metric = json::get_string(o, "metric").value_or("NSE");
  b.block_length = count_of(o, "block_length").value_or(30);
  b.n_bootstrap = count_of(o, "n_bootstrap").value_or(500);
  b.confidence_level = json::get_number(o, "confidence_level").value_or(0.95);
  b.include_samples = json::get_bool(o, "include_samples").value_or(false);
  return b;
}

const body::Type& PredictionBody::shape() {
  static const body::Type t =
      body::record("PredictionBody", {
                                         body::required("observed", numbers()),
                                         body::required("simulated", numbers()),
                                         body::defaulted("source", body::optional(body::string())),
                                         body::defaulted("confidence_levels", numbers(), json::array{}),
                                     });
  return t;
}

PredictionBody PredictionBody::from_json(const json::value& v) {
  const auto& o = v.as_object();
  PredictionBody b;
  b.observed = numbers_of(o, "observed");
  b.simulated = numbers_of(o, "simulated");
  b.source = json::get_string(o, "source").value_or("auto");
  b.confidence_levels = numbers_of(o, "confidence_levels");
  return b;
}

const body::Type& EnsembleBody::shape() {
  static const body::Type t = body::record("EnsembleBody", {body::required("members", body::array_of(numbers()))});
  return t;
}

EnsembleBody EnsembleBody::from_json(const json::value& v) {
  EnsembleBody b;
  for (const auto& member : v.as_object().at("members").as_array()) {
    std::vector<double> values;
    values.reserve(member.as_array().size());
    for (const auto& x : member.as_array()) values.push_back(*json::as_number(x));
    b.members.push_back(std::move(values));
  }
  return b;
}

const body::Type& CalibrationSampleBody::shape() {
  static const body::Type t =
      body::record("CalibrationSampleBody", {
                                                body::required("calibration_id", body::string()),
                                                body::defaulted("keep_fraction", body::optional(body::f64())),
                                                body::defaulted("threshold_quantile", body::optional(body::f64())),
                                                body::defaulted("metric", body::optional(body::string())),
                                            });
  return t;
}

CalibrationSampleBody CalibrationSampleBody::from_json(const json::value& v) {
  const auto& o = v.as_object();
  return {std::string(o.at("calibration_id").as_string()), json::get_number(o, "keep_fraction"),
          json::get_number(o, "threshold_quantile"), json::get_string(o, "metric")};
}

}  // namespace tolvane::statistics
