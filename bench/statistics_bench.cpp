// Flood frequency with bootstrap bounds on a century of annual maxima, and the trend tests
// on a century of daily flows (reduced to years, and tested value by value, where Sen's
// slope counts its billions of pairwise slopes without keeping them).
#include "services/statistics/frequency.hpp"
#include "services/statistics/trend.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace st = tolvane::statistics;

namespace {

std::vector<std::string> daily_dates(int first_year, int days) {
  using namespace std::chrono;
  std::vector<std::string> out;
  sys_days start{year{first_year} / January / 1};
  for (int d = 0; d < days; ++d) {
    year_month_day ymd{start + std::chrono::days{d}};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    out.emplace_back(buf);
  }
  return out;
}

// A seasonal daily flow with noise and a slow rise.
std::vector<double> daily_flows(std::size_t days) {
  std::mt19937_64 gen(42);
  std::lognormal_distribution<double> noise(0.0, 0.4);
  std::vector<double> out;
  for (std::size_t i = 0; i < days; ++i) {
    const double season = 20.0 + 15.0 * std::sin(2.0 * 3.141592653589793 * static_cast<double>(i) / 365.25);
    out.push_back(season * noise(gen) + 0.0001 * static_cast<double>(i));
  }
  return out;
}

double max_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_FrequencyPanelCentury(benchmark::State& state) {
  std::mt19937_64 gen(7);
  std::extreme_value_distribution<double> gumbel(300.0, 80.0);
  std::vector<std::string> dates;
  std::vector<double> maxima;
  for (int y = 0; y < 100; ++y) {
    dates.push_back(std::to_string(1920 + y) + "-05-01");
    maxima.push_back(gumbel(gen));
  }
  st::PeakOptions options;
  options.min_completeness = 0;  // one value stands for each year
  const std::vector<double> periods = {2, 5, 10, 25, 50, 100, 500};
  const std::string distribution = state.range(0) == 0 ? "auto" : "lp3";
  for (auto _ : state) benchmark::DoNotOptimize(st::frequency_panel(dates, maxima, options, periods, distribution));
  state.SetLabel(distribution);
}
BENCHMARK(BM_FrequencyPanelCentury)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_TrendTestsDaily(benchmark::State& state) {
  const std::size_t days = 36500;
  auto dates = daily_dates(1920, static_cast<int>(days));
  auto flows = daily_flows(days);
  const auto aggregation = state.range(0) == 0 ? st::TrendAggregation::AnnualMean : st::TrendAggregation::None;
  const std::vector<std::string> tests;  // Mann-Kendall, Sen's slope and Pettitt
  for (auto _ : state) benchmark::DoNotOptimize(st::trend_panel(flows, dates, tests, 0.05, aggregation));
  state.SetLabel(aggregation == st::TrendAggregation::None ? "every value" : "annual means");
  state.counters["max_rss_MiB"] = max_rss_mib();
}
BENCHMARK(BM_TrendTestsDaily)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
