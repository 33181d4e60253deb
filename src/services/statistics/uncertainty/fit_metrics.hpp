#pragma once
// The goodness-of-fit measures between an observed and a simulated series, written once
// for the whole program: run results, run scoring, calibration, scenarios and the
// statistics routes all call these.
//
// The two lists are paired by position up to the shorter one. A measure that is
// undefined for the pairs (a constant observed series, a zero observed sum or mean, too
// few pairs) is absent; a present result can still be NaN or infinite when the inputs
// hold such values.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace tolvane::statistics::uncertainty {

using Series = std::vector<double>;

// Nash-Sutcliffe efficiency: 1 - SSE / SSo; absent when SSo is 0.
std::optional<double> nash_sutcliffe(const Series& observed, const Series& simulated);
// Kling-Gupta efficiency from correlation, ratio of spreads and ratio of means.
std::optional<double> kling_gupta(const Series& observed, const Series& simulated);
// Nash-Sutcliffe of natural logarithms, over the pairs where both values are above 0.
std::optional<double> log_nash_sutcliffe(const Series& observed, const Series& simulated);
// Percent bias of the simulation: 100 * sum(sim - obs) / sum(obs).
std::optional<double> percent_bias(const Series& observed, const Series& simulated);
// Root mean square error.
std::optional<double> root_mean_square_error(const Series& observed, const Series& simulated);
// Pearson correlation r, and its square R2.
std::optional<double> pearson_r(const Series& observed, const Series& simulated);
std::optional<double> r_squared(const Series& observed, const Series& simulated);

// All six of the above for one pair, from one set of sums and each logarithm taken once:
// the same values as the single functions give, bit for bit.
struct PairMetrics {
  std::optional<double> nse, kge, log_nse, pbias, rmse, r2;
  // The pairs log_nse is computed on: those with both values above 0, often far fewer.
  std::size_t log_count = 0;
};
PairMetrics pair_metrics(const Series& observed, const Series& simulated);
// pair_metrics of the pairs of two whole columns of a table where both hold a number, in
// the first `rows` rows: the same bits as pair_metrics of the lists of those pairs, without
// making the lists.
PairMetrics pair_metrics_of_numbers(const Series& observed, const Series& simulated, std::size_t rows);

// The measure named by `metric`, letters compared without regard to ASCII case: "NSE",
// "KGE", "LOG_NSE", "PBIAS", "RMSE" or "R2"; any other name throws require_pair_metric's
// BadRequest.
std::optional<double> pair_metric(const Series& observed, const Series& simulated, std::string_view metric);
// Whether `pair_metric` knows the name (ASCII case ignored).
bool is_pair_metric(std::string_view metric);
// Throws BadRequest naming the measures that exist when `pair_metric` does not know the name.
void require_pair_metric(std::string_view metric);

}  // namespace tolvane::statistics::uncertainty
