/*
 * Turns the history rows of a calibration into two answers: a GLUE summary of the best-scoring
 * runs, and statistics of all parameter values tried. For GLUE, glue checks the request and
 * settles one quantile, then glue_from_history scores the rows, sorts them from worst to best,
 * cuts at a threshold and reports what the kept rows span. The other path turns the rows into one
 * trail per parameter and compares the trails. A row whose member is absent or of the wrong type
 * contributes nothing instead of failing. Scored rows point into the history array, which must
 * outlive them.
 */
#include "services/statistics/uncertainty/calibration_history.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"
#include "services/statistics/descriptive.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace tolvane::statistics::uncertainty {
namespace {

// Static, so the reference member_object hands out, and the pointer a ScoredRow keeps of it, stay
// valid after the call.
const json::object& empty_object() {
  static const json::object empty;
  return empty;
}

// The reference points into `row` itself or to the shared empty object, so callers can search or
// iterate the result without a null check.
const json::object& member_object(const json::value& row, std::string_view key) {
  if (!row.is_object()) return empty_object();
  const auto* v = json::find(row.get_object(), key);
  return v && v->is_object() ? v->get_object() : empty_object();
}

std::optional<double> member_number(const json::value& row, std::string_view key) {
  if (!row.is_object()) return std::nullopt;
  const auto* v = json::find(row.get_object(), key);
  return v ? json::as_number(*v) : std::nullopt;
}

// A fit-metric value as a higher-is-better score, by the rule calibration scores with.
double objective_score(std::string_view upper_name, double value) {
  // A bias is bad in either direction, so its size counts: -12 and 12 both score -12, below the -3
  // of a bias of 3. The names are compared in upper case only.
  if (upper_name == "PBIAS" || upper_name == "PEAK_ERROR" || upper_name == "VOLUME_ERROR") return -std::fabs(value);
  if (upper_name == "RMSE" || upper_name == "MAE") return -value;
  return value;
}

// `parameters` is never null: a row without parameters points to the shared empty object.
struct ScoredRow {
  double score;
  const json::object* parameters;
};

// Rows without a numeric score are left out, so every count and quantile taken later is over
// scored rows, not over the whole history. `metric` must already be in upper case for
// objective_score to recognise it.
std::vector<ScoredRow> scored_rows(const json::array& rows, const std::optional<std::string>& metric) {
  std::vector<ScoredRow> out;
  for (const auto& row : rows) {
    std::optional<double> score;
    if (metric) {
      const auto* v = json::find(member_object(row, "metrics"), *metric);
      if (auto x = v ? json::as_number(*v) : std::nullopt) score = objective_score(*metric, *x);
    } else {
      score = member_number(row, "score");
      // Read only when "score" gives no number. Both are used as they stand, higher being better,
      // without the sign change of objective_score.
      if (!score) score = member_number(row, "objective_value");
    }
    if (score) out.push_back({*score, &member_object(row, "parameters")});
  }
  return out;
}

// Needs a non-empty list sorted by ascending score, since the last row is taken as the best.
// Answers an empty object when no kept row has a number under this name, which the caller takes as
// a sign to skip it.
json::object parameter_range(std::string_view name, const std::vector<ScoredRow>& behavioural) {
  std::vector<double> values;
  for (const auto& row : behavioural)
    if (const auto* v = json::find(*row.parameters, name))
      if (auto x = json::as_number(*v)) values.push_back(*x);
  if (values.empty()) return {};
  double lo = values.front(), hi = values.front(), sum = 0.0;
  for (double v : values) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    sum += v;
  }
  // Stays empty when the best row has no number here, even though other rows supplied the minimum
  // and maximum.
  std::optional<double> best;
  if (const auto* v = json::find(*behavioural.back().parameters, name)) best = json::as_number(*v);
  json::object o;
  o["name"] = name;
  o["min"] = json::number(lo);
  o["max"] = json::number(hi);
  o["mean"] = json::number(sum / static_cast<double>(values.size()));
  o["best"] = json::number(best);
  return o;
}

// One parameter's numeric value per history row (absent where the row has none).
struct ParameterTrail {
  std::string name;
  std::vector<std::optional<double>> by_row;
};

// Trails come in the order their names first appear. One is created only on meeting a number, so
// each holds at least one value, which trail_statistics relies on.
std::vector<ParameterTrail> parameter_trails(const json::array& rows) {
  std::vector<ParameterTrail> trails;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (const auto& kv : member_object(rows[r], "parameters")) {
      auto x = json::as_number(kv.value());
      if (!x) continue;
      auto it = std::find_if(trails.begin(), trails.end(), [&](const auto& t) { return t.name == kv.key(); });
      if (it == trails.end()) {
        // Sized for all rows at once, so index r means the same evaluation in every trail; rows
        // that never set the parameter stay empty.
        trails.push_back({std::string(kv.key()), std::vector<std::optional<double>>(rows.size())});
        it = std::prev(trails.end());
      }
      it->by_row[r] = *x;
    }
  }
  return trails;
}

json::object trail_statistics(const ParameterTrail& trail) {
  std::vector<double> values;
  for (const auto& v : trail.by_row)
    if (v) values.push_back(*v);
  const double n = static_cast<double>(values.size());
  double sum = 0.0;
  for (double v : values) sum += v;
  const double mean = sum / n;
  double ss = 0.0;
  for (double v : values) ss += (v - mean) * (v - mean);
  auto sorted = sorted_copy(values);
  json::object o;
  o["mean"] = json::number(mean);
  // Population form, dividing by n: the values 2 and 4 have mean 3 and squares summing to 2, which
  // gives 1. A single value gives 0.
  o["std"] = json::number(std::sqrt(ss / n));
  o["min"] = json::number(sorted.front());
  o["max"] = json::number(sorted.back());
  o["p05"] = json::number(quantile_sorted(sorted, 0.05));
  o["p95"] = json::number(quantile_sorted(sorted, 0.95));
  return o;
}

// Pearson correlation over the evaluations that tried both parameters; 1 for a
// parameter with itself and 0 otherwise when it cannot be computed.
double trail_correlation(const ParameterTrail& a, const ParameterTrail& b) {
  std::vector<double> xs, ys;
  for (std::size_t r = 0; r < a.by_row.size(); ++r) {
    if (a.by_row[r] && b.by_row[r]) {
      xs.push_back(*a.by_row[r]);
      ys.push_back(*b.by_row[r]);
    }
  }
  const double fallback = a.name == b.name ? 1.0 : 0.0;
  if (xs.size() < 2) return fallback;
  const double m = static_cast<double>(xs.size());
  double mx = 0.0, my = 0.0;
  for (std::size_t k = 0; k < xs.size(); ++k) {
    mx += xs[k];
    my += ys[k];
  }
  mx /= m;
  my /= m;
  double sxx = 0.0, syy = 0.0, sxy = 0.0;
  for (std::size_t k = 0; k < xs.size(); ++k) {
    sxx += (xs[k] - mx) * (xs[k] - mx);
    syy += (ys[k] - my) * (ys[k] - my);
    sxy += (xs[k] - mx) * (ys[k] - my);
  }
  // A parameter that never moved has no spread, and the division below would be by zero.
  if (sxx == 0.0 || syy == 0.0) return fallback;
  return sxy / (std::sqrt(syy) * std::sqrt(sxx));
}

}  // namespace

json::array calibration_history_rows(const json::value& history_answer) {
  const json::value* list = history_answer.is_object() ? json::find(history_answer.get_object(), "history") : nullptr;
  if (!list || !list->is_array() || list->get_array().size() < 2)
    throw AppError::bad_request("This calibration does not have enough saved parameter samples.");
  return list->get_array();
}

json::object glue(const json::array& rows, const CalibrationSampleBody& req) {
  const bool has_metric = req.metric && !req.metric->empty();
  if (has_metric) {
    const std::string upper = text::to_upper_ascii(*req.metric);
    // Asks only that some row has the key, not that its value is a number; scored_rows drops the
    // rows where it is not.
    bool found = std::any_of(rows.begin(), rows.end(),
                             [&](const json::value& row) { return json::find(member_object(row, "metrics"), upper); });
    if (!found)
      throw AppError::bad_request(
          fmt::format("This calibration's runs have no {} score. Choose NSE, KGE, RMSE or PBIAS.", *req.metric));
  }
  double q = req.threshold_quantile.value_or(0.9);
  // The keep share wins over threshold_quantile when both are sent: keeping 0.25 means cutting at
  // quantile 0.75.
  if (req.keep_fraction) {
    double keep = *req.keep_fraction;
    if (!(std::isfinite(keep) && keep > 0.0 && keep <= 1.0))
      throw AppError::bad_request("The share of runs to keep must be above 0 and at most 1.");
    q = 1.0 - keep;
  }
  return glue_from_history(rows, has_metric ? std::optional<std::string_view>(*req.metric) : std::nullopt, q);
}

json::object glue_from_history(const json::array& rows, std::optional<std::string_view> metric, double q) {
  std::optional<std::string> upper;
  if (metric && !metric->empty()) upper = text::to_upper_ascii(*metric);

  auto scored = scored_rows(rows, upper);
  // Ascending, so the front is the weakest run and the back the best. Being stable, it leaves
  // equal scores in history order, and the latest of tied best runs supplies the "best" values.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const ScoredRow& a, const ScoredRow& b) { return cmp_f64(a.score, b.score) < 0; });
  const std::size_t n = scored.size();

  // Capped at 0.95, so at least about a twentieth of the runs is kept and the index below stays
  // under n.
  const double qc = std::clamp(q, 0.0, 0.95);
  const double keep = std::max(0.05, 1.0 - qc);
  // With q = 0.75 and 10 scored rows this is floor(7.5) = 7, so the eighth lowest score is the
  // threshold and the top three rows are kept, if none tie with it.
  const double position = std::floor((1.0 - std::min(1.0, keep)) * static_cast<double>(n));
  const std::size_t index = position > 0 ? static_cast<std::size_t>(position) : 0;  // NaN gives 0 too
  const double threshold = n > 0 ? scored[index].score : -std::numeric_limits<double>::infinity();

  std::vector<ScoredRow> behavioural;
  // Ties with the threshold are all kept, so the set can exceed the share asked for: scores 1, 2,
  // 2, 2 at q = 0.5 have threshold 2 and keep three rows, not two.
  for (const auto& row : scored)
    if (row.score >= threshold) behavioural.push_back(row);

  json::array names, ranges;
  if (!behavioural.empty()) {
    // The names are those of the lowest-scoring kept row. One without any numeric value is still
    // listed here but gets no range, so the two lists can differ in length.
    for (const auto& kv : *behavioural.front().parameters) names.push_back(json::value(kv.key()));
    for (const auto& name : names)
      if (auto range = parameter_range(name.get_string(), behavioural); !range.empty()) ranges.push_back(std::move(range));
  }

  json::object likelihood;
  if (behavioural.empty()) {
    likelihood = {{"min", nullptr}, {"max", nullptr}, {"mean", nullptr}};
  } else {
    double sum = 0.0;
    for (const auto& row : behavioural) sum += row.score;
    // Filtering kept the sort order, so the ends of the list are the extremes.
    likelihood["min"] = json::number(behavioural.front().score);
    likelihood["max"] = json::number(behavioural.back().score);
    likelihood["mean"] = json::number(sum / static_cast<double>(behavioural.size()));
  }

  json::object o;
  o["n_total"] = n;
  o["n_behavioral"] = behavioural.size();
  o["behavioral_fraction"] = n > 0 ? static_cast<double>(behavioural.size()) / static_cast<double>(n) : 0.0;
  o["threshold"] = json::number(threshold);
  o["metric"] = upper ? *upper : std::string("calibration objective");
  o["source"] = "calibration_trajectory";
  o["approximate"] = true;
  o["note"] =
      "The samples are the parameter sets the calibration search visited, not a random sample from prior ranges, so "
      "the behavioural set and its spread are approximate. Scores for RMSE and PBIAS are negated so higher is better.";
  o["parameter_names"] = std::move(names);
  o["parameter_ranges"] = std::move(ranges);
  o["likelihood_range"] = std::move(likelihood);
  return o;
}

json::object parameter_uncertainty_from_history(const json::array& rows) {
  const auto trails = parameter_trails(rows);
  json::array names, matrix;
  json::object parameters;
  for (const auto& t : trails) {
    names.push_back(json::value(t.name));
    parameters[t.name] = trail_statistics(t);
  }
  // Lines and columns both follow the order of `names`, which is how a reader matches a cell to
  // its two parameters.
  for (const auto& a : trails) {
    json::array line;
    for (const auto& b : trails) line.push_back(json::number(trail_correlation(a, b)));
    matrix.push_back(std::move(line));
  }
  json::object o;
  o["parameter_names"] = std::move(names);
  o["parameters"] = std::move(parameters);
  o["correlation_matrix"] = std::move(matrix);
  // Counts all history rows, including those that gave no parameter value.
  o["n_samples"] = rows.size();
  o["source"] = "calibration_trajectory";
  o["label"] = "Calibration trajectory statistics";
  o["note"] =
      "Spread and correlation of the parameter values the calibration search visited. This is not a posterior "
      "distribution: it reflects where the search went, not how uncertain each parameter is.";
  return o;
}

}  // namespace tolvane::statistics::uncertainty
