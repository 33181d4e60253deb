// The first stage of every import, preview and quality request: an upload read into a
// table (decode, delimiter detection, parse), then one column turned into a point series.
// The two generated files of generated_exports.hpp.
#include "generated_exports.hpp"
#include "services/tabular/series.hpp"
#include "services/tabular/upload.hpp"

#include <benchmark/benchmark.h>

#include <string>

using namespace tolvane;
using bench::climate_daily;
using bench::hourly_reanalysis;

namespace {

void read_and_series(benchmark::State& state, const std::string& bytes, const char* name, const char* time_col,
                     const char* value_col) {
  std::size_t rows = 0;
  for (auto _ : state) {
    tabular::ParsedFile parsed = tabular::read_upload(bytes, name, {});
    const tabular::Table& t = parsed.table;
    auto points = tabular::timestamp_value_series(t, *t.col_index(time_col), *t.col_index(value_col));
    rows = t.row_count();
    if (points.size() != rows) state.SkipWithError("a time stamp did not read");
    benchmark::DoNotOptimize(points.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["MiB"] = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
}

void BM_HourlyReanalysis(benchmark::State& state) {
  static const std::string bytes = hourly_reanalysis();
  read_and_series(state, bytes, "era5_hourly.csv", "time", "tp");
}
BENCHMARK(BM_HourlyReanalysis)->Unit(benchmark::kMillisecond);

void BM_ClimateDaily(benchmark::State& state) {
  static const std::string bytes = climate_daily();
  read_and_series(state, bytes, "en_climate_daily_ON_6105976_P1D.csv", "Date/Time", "Max Temp (\u00B0C)");
}
BENCHMARK(BM_ClimateDaily)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
