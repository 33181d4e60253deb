/*
 * Builds prediction bands by learning how far observed flows stray from simulated ones and scaling
 * each simulated flow by those ratios. After the request is checked, the finite pairs are grouped
 * into classes by simulated flow and their log ratios sorted, which gives one model shared by
 * everything that follows. Mean, median and each confidence level are then read from that model
 * for every time step. Coverage is counted by comparing the observed values with the finished
 * bands.
 */
#include "services/statistics/uncertainty/prediction_intervals.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"
#include "services/statistics/descriptive.hpp"
#include "services/statistics/number_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tolvane::statistics::uncertainty {
namespace {

// With no edges there is still one class, which holds every flow.
struct FlowClasses {
  std::vector<double> edges;  // ascending; a flow equal to an edge is in the lower class

  std::size_t count() const { return edges.size() + 1; }
  // With edges 2 and 5, a flow of 2 gives class 0, 3 gives class 1 and 9 gives class 2. A NaN
  // compares false and lands in class 0, so the index is always below count().
  std::size_t of(double flow) const {
    std::size_t j = 0;
    while (j < edges.size() && edges[j] < flow) ++j;
    return j;
  }
};

// Quantile edges of the simulated flows, ties merged (many zero flows, for instance).
FlowClasses flow_classes(std::vector<double> flows) {
  FlowClasses fc;
  // Under 100 flows are too few to split, so they share one class; from 100 on, five classes start
  // with about 20 flows or more each.
  const std::size_t k = flows.size() < 100 ? 1 : 5;
  if (k == 1) return fc;
  auto sorted = sorted_copy(flows);
  for (std::size_t j = 1; j < k; ++j) {
    double edge = quantile_sorted(sorted, static_cast<double>(j) / static_cast<double>(k));
    if (!fc.edges.empty()) {
      double last = fc.edges.back();
      // An edge repeated within rounding would bound a class that hardly any flow could enter. If
      // half the flows are zero, the 0.2 and 0.4 quantiles are both 0 and only one is kept,
      // leaving at most three edges and four classes.
      if (std::fabs(edge - last) <= std::max(std::fabs(last), 1e-9) * 1e-9) continue;
    }
    fc.edges.push_back(edge);
  }
  return fc;
}

// Decimals shrink as the size grows: 123.4 is shown as 123, 12.34 as 12.3 and 0.1234 as 0.123.
std::string edge_text(double v) {
  double mag = std::fabs(v);
  return fixed_number(v, mag >= 100 ? 0 : mag >= 1 ? 1 : 3);
}

// One label per class, in class order: edges 2 and 5 give "Up to 2.0", "2.0–5.0" and "Above 5.0".
std::vector<std::string> class_labels(const FlowClasses& fc) {
  if (fc.edges.empty()) return {"All flows"};
  std::vector<std::string> labels;
  labels.push_back("Up to " + edge_text(fc.edges.front()));
  for (std::size_t j = 1; j < fc.edges.size(); ++j)
    labels.push_back(edge_text(fc.edges[j - 1]) + "\u2013" + edge_text(fc.edges[j]));
  labels.push_back("Above " + edge_text(fc.edges.back()));
  return labels;
}

// The log ratios of each class, sorted, with their mean ratio.
struct ClassResiduals {
  // Must be in ascending order before band() reads it, because quantile_sorted does not get to see
  // the unsorted list.
  std::vector<double> log_ratios;
  double mean_ratio = 1.0;
};

void check_request(const PredictionBody& req) {
  auto source = text::to_lower_ascii(req.source);
  if (source == "calibration" || source == "scenarios")
    throw AppError::bad_request(
        "Scenario and calibration ensembles are not stored. Use bootstrap, or Auto, which uses a residual bootstrap.");
  if (req.observed.size() < 5 || req.simulated.size() < 5)
    throw AppError::bad_request("Need at least 5 paired values for a prediction interval.");
  // The range test is negated so that a NaN level, which fails both comparisons, is refused too.
  for (double c : req.confidence_levels)
    if (!(c >= 0.0 && c <= 1.0))
      throw AppError::bad_request(fmt::format(
          "Confidence level {} is outside the allowed range: each level must be between 0 and 1, for example 0.9.",
          plain_number(c)));
}

json::value share(std::size_t inside, std::size_t counted) {
  // Null tells a class without finite pairs apart from one whose observed values all fall outside
  // the band.
  if (counted == 0) return nullptr;
  return json::number(static_cast<double>(inside) / static_cast<double>(counted));
}

// The model's errors as ratios by class of simulated flow: what scales a simulated flow
// into its band.
struct ResidualModel {
  FlowClasses classes;
  std::vector<ClassResiduals> residuals;
  // A hundredth of the mean observed flow keeps the ratios finite at zero flow.
  double eps = 1e-9;

  // The flow scaled by the p-quantile of its class's ratios (the flow itself in a class
  // without any), never below zero.
  double band(double simulated, double p) const {
    const double flow = std::max(simulated, 0.0);
    const auto& cr = residuals[classes.of(flow)];
    if (cr.log_ratios.empty()) return flow;
    // The ratios were taken with eps added to both flows, so eps is added before scaling and
    // removed after. With eps 0.1 and ratio 0.5, a flow of 10 gives 4.95, while a flow of 0 gives
    // -0.05 and is raised to 0.
    return std::max(std::exp(quantile_sorted(cr.log_ratios, p)) * (flow + eps) - eps, 0.0);
  }
  double mean(double simulated) const {
    const double flow = std::max(simulated, 0.0);
    return std::max((flow + eps) * residuals[classes.of(flow)].mean_ratio - eps, 0.0);
  }
};

// The ratios of the finite pairs (negative flows as zero), sorted by class.
ResidualModel residual_model(const std::vector<double>& observed, const std::vector<double>& simulated,
                             std::size_t steps) {
  std::vector<double> obs_pos, sim_pos;
  for (std::size_t i = 0; i < steps; ++i) {
    // A pair is dropped as a whole, which keeps obs_pos and sim_pos aligned by index.
    if (!std::isfinite(observed[i]) || !std::isfinite(simulated[i])) continue;
    obs_pos.push_back(std::max(observed[i], 0.0));
    sim_pos.push_back(std::max(simulated[i], 0.0));
  }
  double obs_sum = 0.0;
  for (double o : obs_pos) obs_sum += o;
  ResidualModel model;
  // A mean observed flow of 20 gives eps 0.2. The divisor of at least 1 covers the case of no
  // finite pair, and the floor of 1e-9 keeps the logarithms finite when every observed flow is
  // zero.
  model.eps = std::max(0.01 * obs_sum / static_cast<double>(std::max<std::size_t>(obs_pos.size(), 1)), 1e-9);
  model.classes = flow_classes(sim_pos);
  model.residuals.resize(model.classes.count());
  for (std::size_t i = 0; i < obs_pos.size(); ++i)
    model.residuals[model.classes.of(sim_pos[i])].log_ratios.push_back(
        std::log((obs_pos[i] + model.eps) / (sim_pos[i] + model.eps)));
  for (auto& cr : model.residuals) {
    cr.log_ratios = sorted_copy(cr.log_ratios);
    if (cr.log_ratios.empty()) continue;
    double sum = 0.0;
    // The ratios themselves are averaged, not their logarithms: ratios 0.5 and 2 give 1.25, where
    // the mean logarithm would give back 1.
    for (double r : cr.log_ratios) sum += std::exp(r);
    cr.mean_ratio = sum / static_cast<double>(cr.log_ratios.size());
  }
  return model;
}

struct LevelBand {
  json::object interval;  // {"lower", "upper"}
  json::object coverage;  // {"overall", "by_flow_class"}
};

// The band of one confidence level, and the share of observed values it holds, overall and
// by flow class.
LevelBand level_band(const ResidualModel& model, const std::vector<double>& observed,
                     const std::vector<double>& simulated, std::size_t steps, double level) {
  // Level 0.9 gives q = 0.05, so the band runs from the 0.05 to the 0.95 quantile. A level below
  // 0.5 is used as q directly: 0.1 gives quantiles 0.1 and 0.9. Either way q stays below 0.5, so
  // lower does not exceed upper.
  const double q = level < 0.5 ? level : (1.0 - level) / 2.0;
  const std::size_t count = model.classes.count();
  std::vector<double> lower(steps), upper(steps);
  std::vector<std::size_t> inside(count, 0), counted(count, 0);
  for (std::size_t i = 0; i < steps; ++i) {
    lower[i] = model.band(simulated[i], q);
    upper[i] = model.band(simulated[i], 1.0 - q);
    // The band is already stored for this step; only the coverage count needs both values to be
    // finite.
    if (!std::isfinite(observed[i]) || !std::isfinite(simulated[i])) continue;
    std::size_t j = model.classes.of(std::max(simulated[i], 0.0));
    ++counted[j];
    if (lower[i] <= observed[i] && observed[i] <= upper[i]) ++inside[j];
  }
  std::size_t all_inside = 0, all_counted = 0;
  json::array by_class;
  for (std::size_t j = 0; j < count; ++j) {
    // The overall share comes from summed counts, so large classes weigh more: 1 of 2 and 9 of 10
    // give 10/12, not the average 0.7.
    all_inside += inside[j];
    all_counted += counted[j];
    by_class.push_back(share(inside[j], counted[j]));
  }
  return {json::object{{"lower", json::numbers(lower)}, {"upper", json::numbers(upper)}},
          json::object{{"overall", share(all_inside, all_counted)}, {"by_flow_class", std::move(by_class)}}};
}

}  // namespace

json::object residual_prediction_intervals(const PredictionBody& req) {
  check_request(req);
  const auto& observed = req.observed;
  const auto& simulated = req.simulated;
  const std::size_t steps = std::min(observed.size(), simulated.size());
  const ResidualModel model = residual_model(observed, simulated, steps);
  const FlowClasses& classes = model.classes;

  std::vector<double> mean(steps), median(steps);
  for (std::size_t i = 0; i < steps; ++i) {
    mean[i] = model.mean(simulated[i]);
    // The median is the 0.5 quantile of the same ratios the bands use, so it lies inside every
    // band.
    median[i] = model.band(simulated[i], 0.5);
  }

  std::vector<double> levels = req.confidence_levels;
  if (levels.empty()) levels.push_back(0.9);
  json::object intervals, coverage;
  for (double level : levels) {
    std::string key = plain_number(level);
    // Levels are keyed by their text, so a level listed twice is computed once.
    if (intervals.contains(key)) continue;
    LevelBand b = level_band(model, observed, simulated, steps, level);
    intervals[key] = std::move(b.interval);
    coverage[key] = std::move(b.coverage);
  }

  json::array labels;
  for (auto& l : class_labels(classes)) labels.push_back(json::value(l));
  json::object o;
  o["source"] = "relative_residuals";
  o["method"] = "Relative errors by flow class";
  o["flow_classes"] = classes.count();
  o["flow_class_edges"] = json::numbers(classes.edges);
  o["flow_class_labels"] = std::move(labels);
  o["mean"] = json::numbers(mean);
  o["median"] = json::numbers(median);
  o["intervals"] = std::move(intervals);
  o["coverage"] = std::move(coverage);
  o["note"] = fmt::format(
      "Bands scale the simulated flow by the model's own errors, taken as ratios in {} class(es) of simulated flow, "
      "so they widen at high flow and never go below zero. Coverage is measured on the same data the errors come "
      "from, so expect a little less on new data.",
      classes.count());
  return o;
}

}  // namespace tolvane::statistics::uncertainty
