/*
 * Estimates first-order (S1) and total (ST) indices from two random matrices A and B and, for each
 * parameter, a copy of A with that one column taken from B. All points go out in a single batch;
 * fa, fb and fab then find the results by position and combine them into triples, from which the
 * indices and their bootstrap intervals come. The random stream serves A, then B, then the
 * resampling, so the same seed gives the same points.
 */
#include "services/calibration/sensitivity/sobol.hpp"

#include "services/calibration/sensitivity/stats.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace tolvane::calibration::sensitivity {

namespace {

using Matrix = std::vector<std::vector<double>>;

// The order of the draws matters beyond this function: a restarted analysis matches recorded
// objectives to points by run number, so drawing in another order would pair them with the wrong
// points.
Matrix draw_matrix(std::uint32_t rows, std::size_t k, RandomStream& rng) {
  Matrix m(rows, std::vector<double>(k));
  for (auto& row : m)
    for (auto& u : row) u = rng.uniform01();
  return m;
}

bool all_finite(const SobolTriple& t) { return std::isfinite(t.fa) && std::isfinite(t.fb) && std::isfinite(t.fab); }

// The confidence intervals of S1 and ST from resamples of the triples with replacement.
std::pair<json::value, json::value> bootstrap(const std::vector<SobolTriple>& triples, RandomStream& rng) {
  std::vector<double> firsts, totals;
  std::vector<SobolTriple> sample(triples.size());
  for (int round = 0; round < kBootstrapRounds; ++round) {
    // Each resample has as many triples as the original, and a triple may occur in it several
    // times or not at all.
    for (auto& t : sample) t = triples[rng.index(triples.size())];
    const auto [s1, st] = sobol_indices(sample);
    // A round counts only if both indices are finite, so the two intervals rest on the same
    // resamples.
    if (std::isfinite(s1) && std::isfinite(st)) {
      firsts.push_back(s1);
      totals.push_back(st);
    }
  }
  return {percentile_interval(firsts), percentile_interval(totals)};
}

json::value method_warning(std::uint32_t n, bool contradicted) {
  constexpr auto kText =
      "Sobol indices from {} base samples are rough: S1 can come out negative or above ST. Use the ranking and the "
      "confidence intervals, not the exact values{}.";
  // A visible contradiction is reported whatever n is. The 4 to 64 samples from sobol_base_samples
  // are below 500, so with them one of the two texts is returned and not null.
  if (contradicted) return json::value(fmt::format(kText, n, " (this run shows that)"));
  if (n < 500) return json::value(fmt::format(kText, n, ""));
  return nullptr;
}

}  // namespace

boost::asio::awaitable<MethodResult> sobol(SensitivityContext& context, const std::vector<std::string>& names,
                                           std::uint32_t n, RandomStream& rng) {
  const auto k = context.params().size();
  const auto a = draw_matrix(n, k, rng);
  const auto b = draw_matrix(n, k, rng);
  // All (k + 2) n points at once: the rows of A and B, then A with column j from B.
  std::vector<std::vector<double>> points;
  // With n = 4, A and B alternate in places 0 to 7, parameter 0 has 8 to 11 and parameter 1 has 12
  // to 15.
  for (std::uint32_t i = 0; i < n; ++i) {
    points.push_back(a[i]);
    points.push_back(b[i]);
  }
  for (std::size_t j = 0; j < k; ++j)
    for (std::uint32_t i = 0; i < n; ++i) {
      // Row i differs from A's row in column j alone, so a change against fa(i) is due to that
      // parameter.
      auto row = a[i];
      row[j] = b[i][j];
      points.push_back(std::move(row));
    }
  auto evaluating = context.eval_units(points);
  const auto f = co_await std::move(evaluating);
  auto fa = [&](std::uint32_t i) { return f[2 * i]; };
  auto fb = [&](std::uint32_t i) { return f[2 * i + 1]; };
  // For n = 4, j = 1 and i = 2 this reads place 8 + 4 + 2 = 14.
  auto fab = [&](std::size_t j, std::uint32_t i) { return f[2 * n + j * n + i]; };

  // A parameter skipped below keeps its NaN, which finite_or_null turns into null.
  std::vector<double> first(k, kNaN), total(k, kNaN);
  json::array first_conf, total_conf;
  bool contradicted = false;
  for (std::size_t j = 0; j < k; ++j) {
    std::vector<SobolTriple> triples;
    for (std::uint32_t i = 0; i < n; ++i) {
      const SobolTriple t{fa(i), fb(i), fab(j, i)};
      // A non-finite result of a mixed row costs parameter j one triple; one of A or B costs every
      // parameter its triple i.
      if (all_finite(t)) triples.push_back(t);
    }
    const auto [s1, st] = sobol_indices(triples);
    if (!std::isfinite(s1) || !std::isfinite(st)) {
      // The nulls keep the interval arrays aligned with the parameters.
      first_conf.emplace_back(nullptr);
      total_conf.emplace_back(nullptr);
      continue;
    }
    first[j] = s1;
    total[j] = st;
    // S1 may dip slightly below zero: -0.03 passes and -0.08 counts as a contradiction. Against ST
    // there is no margin, so 0.42 over 0.40 counts. One such parameter marks the whole run.
    contradicted = contradicted || s1 < -0.05 || s1 > st;
    auto [s1_conf, st_conf] = bootstrap(triples, rng);
    first_conf.push_back(std::move(s1_conf));
    total_conf.push_back(std::move(st_conf));
  }

  MethodResult out;
  out.indices = {{"S1", finite_or_null(first)},
                 {"ST", finite_or_null(total)},
                 {"S1_conf", std::move(first_conf)},
                 {"ST_conf", std::move(total_conf)}};
  // Ranked by ST, which includes a parameter's interactions with the others; S1 leaves them out.
  out.rankings = rank_by(names, total);
  out.extra = {{"base_samples", n}, {"method_warning", method_warning(n, contradicted)}};
  co_return out;
}

}  // namespace tolvane::calibration::sensitivity
