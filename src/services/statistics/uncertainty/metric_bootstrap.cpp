/*
 * Computes a fit metric on the paired series, then again on many resamples built from blocks of
 * time steps, and hands the results over to be turned into an interval. In each round one list of
 * indices picks from both series, so a pair is never split. The metric of the original pairs is
 * the point estimate and also stands in for any resample where the metric is undefined.
 */
#include "services/statistics/uncertainty/metric_bootstrap.hpp"

#include "core/app_error.hpp"
#include "core/seeded_rng.hpp"
#include "services/statistics/uncertainty/bootstrap.hpp"
#include "services/statistics/uncertainty/fit_metrics.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tolvane::statistics::uncertainty {

json::object model_bootstrap(const ModelBootstrapBody& req) {
  if (req.observed.size() < 2 || req.simulated.size() < 2)
    throw AppError::bad_request("Need at least 2 paired values for a metric bootstrap.");
  require_pair_metric(req.metric);
  const std::size_t n = std::min(req.observed.size(), req.simulated.size());
  // Both series are cut to the shorter length so that an index below n is valid in either: 10
  // observed and 8 simulated values give n = 8.
  const std::vector<double> obs(req.observed.begin(), req.observed.begin() + static_cast<std::ptrdiff_t>(n));
  const std::vector<double> sim(req.simulated.begin(), req.simulated.begin() + static_cast<std::ptrdiff_t>(n));

  const auto point = pair_metric(obs, sim, req.metric);
  const auto block = choose_block_length(req.block_length, n);
  std::vector<double> samples;
  if (point) {
    // The seed counts every observed value, not only the paired ones.
    SeededRng rng(data_seed(req.observed[0], req.observed.size()));
    const std::size_t count = resample_count(req.n_bootstrap);
    samples.reserve(count);
    std::vector<double> o(n), s(n);
    std::vector<std::size_t> idx;
    for (std::size_t k = 0; k < count; ++k) {
      fill_block_indices(rng, n, block.length, idx);
      for (std::size_t i = 0; i < n; ++i) {
        o[i] = obs[idx[i]];
        s[i] = sim[idx[i]];
      }
      // A resample can be undefined although the full series is not, for instance when NSE meets
      // blocks of equal observed values only; using the point keeps the number of samples at
      // count.
      samples.push_back(pair_metric(o, s, req.metric).value_or(*point));
    }
  }

  auto out = interval_payload(samples, req.metric, "percentile", point, req.confidence_level, req.include_samples);
  out["metric"] = req.metric;
  out["aligned_count"] = n;
  out["block_length"] = block.length;
  out["resampling"] = resampling_text(block.length);
  std::optional<std::string> note = block.note;
  if (!point)
    append_note(note, fmt::format("{} cannot be computed for these pairs (a constant series, or a zero observed mean "
                                "or sum), so there is no interval.",
                                req.metric));
  if (note) out["note"] = *note;
  return out;
}

}  // namespace tolvane::statistics::uncertainty
