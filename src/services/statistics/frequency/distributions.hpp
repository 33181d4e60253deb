#pragma once
// Probability distributions of flood-frequency analysis (Gumbel, GEV, log-Pearson III,
// generalized Pareto with the exponential as its zero-shape case), their fitting to a list
// of extremes, goodness of fit, and a parametric bootstrap of return levels.
#include "core/json.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::statistics::frequency {

enum class Family { Gumbel, Gev, Lp3, Gpd };

// Gumbel (location, scale), GEV (location, scale, shape k), LP3 (mean, standard deviation
// and skew of log10 x), GPD (threshold, scale, shape k). The shape follows Hosking's sign
// convention: k > 0 bounds the upper tail.
struct Distribution {
  Family family = Family::Gumbel;
  double p1 = 0, p2 = 0, p3 = 0;

  std::string_view id() const;     // "gumbel", "gev", "lp3", "gpd", "exponential"
  std::string_view label() const;  // "Gumbel", "GEV", "Log-Pearson III", ...
  int aic_parameters() const;
  json::object parameters() const;
  double cdf(double x) const;
  double ln_pdf(double x) const;
  // The value with non-exceedance probability p, p clamped to [1e-12, 1 - 1e-12].
  double quantile(double p) const;

  friend bool operator==(const Distribution& a, const Distribution& b);
};

struct LMoments {
  double l1 = 0, l2 = 0, t3 = 0;
};

std::optional<LMoments> lmoments(std::span<const double> values);
std::optional<Distribution> fit_gumbel(std::span<const double> values);
// Hosking's L-moment estimator; comes back as a Gumbel when the shape is negligible.
std::optional<Distribution> fit_gev(std::span<const double> values);
std::optional<Distribution> fit_lp3(std::span<const double> values);
std::optional<Distribution> fit_gpd(std::span<const double> values, bool exponential, double threshold);

std::vector<Distribution> candidate_fits(std::span<const double> extremes, bool peaks_over_threshold,
                                         std::optional<double> threshold);

struct ScoredFit {
  Distribution distribution;
  std::optional<double> aic;
  double ks_distance = 0;
};

std::vector<ScoredFit> score_fits(const std::vector<Distribution>& candidates, std::span<const double> extremes);
json::object fit_row(const ScoredFit& fit, const std::optional<Distribution>& selected,
                     const std::optional<Distribution>& best);
double ks_distance(const Distribution& d, std::span<const double> values);
std::optional<Distribution> refit(const Distribution& d, std::span<const double> sample);

using Bounds = std::optional<std::pair<double, double>>;
// One (lower, upper) pair per period, from `replicates` samples of size n drawn from the
// distribution and refitted; with events_per_year, periods count in years of events.
std::vector<Bounds> bootstrap_bounds(const Distribution& d, std::optional<double> events_per_year, std::size_t n,
                                     std::span<const double> periods, double level, std::size_t replicates,
                                     std::uint64_t seed);

}  // namespace tolvane::statistics::frequency
