// The first stage of every import, preview and quality request: an upload read into a
// table (decode, delimiter detection, parse), then one column turned into a point series.
// The two generated files of generated_exports.hpp.
#include "generated_exports.hpp"
#include "services/tabular/columns.hpp"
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

// A table of many columns and 400 rows kept as lines, as the normalisation reads it: the
// value columns guessed and the preview's rows written. Time per cell stays the same as the
// width grows (it grew with the width before each row was read once).
void BM_WideTable(benchmark::State& state) {
  const auto columns = static_cast<std::size_t>(state.range(0));
  std::string header = "date", row = "2020-01-01";
  for (std::size_t j = 1; j < columns; ++j) {
    header += ",c" + std::to_string(j);
    row += ",1.5";
  }
  std::string bytes = header + "\n";
  for (int i = 0; i < 400; ++i) bytes += row + "\n";
  for (auto _ : state) {
    tabular::ParsedFile parsed = tabular::read_upload(bytes, "wide.csv", {}, tabular::RowStorage::LinesWhereUnquoted);
    auto candidates = tabular::value_candidates(parsed.table, std::string("date"));
    auto preview = parsed.table.sample_rows(50);
    benchmark::DoNotOptimize(candidates.data());
    benchmark::DoNotOptimize(preview.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["cells"] = static_cast<double>(columns * 400);
  state.counters["ns/cell"] = benchmark::Counter(static_cast<double>(columns * 400),
                                                 benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
                                                 benchmark::Counter::kIs1000);
}
BENCHMARK(BM_WideTable)->Arg(1'000)->Arg(4'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
