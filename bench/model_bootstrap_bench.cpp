// The metric bootstrap at its largest: 1,000 resamples of 20,000 daily pairs (about 55
// years), in moving blocks of 30 days, for a fit metric of each kind.
#include "services/statistics/uncertainty/metric_bootstrap.hpp"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

tolvane::statistics::uncertainty::ModelBootstrapBody daily_pairs(const char* metric) {
  tolvane::statistics::uncertainty::ModelBootstrapBody body;
  body.metric = metric;
  body.n_bootstrap = 1000;
  for (int day = 0; day < 20000; ++day) {
    double season = std::sin(day * 2.0 * M_PI / 365.25);
    double flow = 20.0 + 15.0 * season + 8.0 * std::exp(std::sin(day / 11.0));
    body.observed.push_back(flow);
    body.simulated.push_back(flow * 0.93 + 2.0 * std::sin(day / 5.0) + 1.5);
  }
  return body;
}

void BM_ModelBootstrap(benchmark::State& state, const char* metric) {
  const auto body = daily_pairs(metric);
  for (auto _ : state) benchmark::DoNotOptimize(tolvane::statistics::uncertainty::model_bootstrap(body));
  state.SetItemsProcessed(state.iterations() * 1000 * 20000);
}

}  // namespace

BENCHMARK_CAPTURE(BM_ModelBootstrap, nse, "NSE")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ModelBootstrap, kge, "KGE")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ModelBootstrap, log_nse, "LOG_NSE")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
