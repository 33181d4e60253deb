// A whole import of one upload as the preview and prepare requests do it: read, detect
// the kind of source, normalise, and aggregate to days where the series are sub-daily.
// Files: 50 years of hourly reanalysis rows and 50 years of a daily climate station export
// (generated_exports.hpp), each also as an .xlsx workbook (generated_workbooks.hpp). With TOLVANE_BENCH_OUT set, the files are also written into
// that folder, so that other readers can be timed on the same bytes.
#include "generated_exports.hpp"
#include "generated_workbooks.hpp"
#include "services/data_pipeline/normalize.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace tolvane;

namespace {

constexpr const char* kHourlyName = "era5_hourly_tp.csv";
constexpr const char* kClimateName = "en_climate_daily_ON_6105976_P1D.csv";
constexpr const char* kHourlyXlsxName = "era5_hourly_tp.xlsx";
constexpr const char* kClimateXlsxName = "en_climate_daily_ON_6105976_P1D.xlsx";

void write_out(const std::string& bytes, const char* name) {
  const char* folder = std::getenv("TOLVANE_BENCH_OUT");
  if (!folder || !*folder) return;
  std::filesystem::create_directories(folder);
  std::ofstream(std::filesystem::path(folder) / name, std::ios::binary) << bytes;
}

// A generated file, made once and written out where asked.
std::string generated(std::string (*make)(), const char* name) {
  std::string bytes = make();
  write_out(bytes, name);
  return bytes;
}

void normalize_file(benchmark::State& state, const std::string& bytes, const char* name,
                    const data_pipeline::ImportOptions& options, std::string_view kind, std::size_t series) {
  std::size_t days = 0;
  for (auto _ : state) {
    data_pipeline::Normalized n = data_pipeline::normalize(bytes, name, options);
    if (n.dataset.source_kind != kind || n.dataset.series.size() != series) state.SkipWithError("unexpected dataset");
    days = n.dataset.series.front().points.size();
    benchmark::DoNotOptimize(n.dataset.series.data());
  }
  const double mb = static_cast<double>(bytes.size()) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["MB"] = mb;
  state.counters["MB/s"] = benchmark::Counter(mb, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["days"] = static_cast<double>(days);
}

data_pipeline::ImportOptions hourly_options() {
  data_pipeline::ImportOptions options;
  options.timestamp_col = "time";
  options.value_col = "tp";
  options.semantic_type = "precipitation";
  return options;
}

void BM_NormalizeHourlyReanalysis(benchmark::State& state) {
  static const std::string bytes = generated(bench::hourly_reanalysis, kHourlyName);
  normalize_file(state, bytes, kHourlyName, hourly_options(), "reanalysis_grid", 1);
}
BENCHMARK(BM_NormalizeHourlyReanalysis)->Unit(benchmark::kMillisecond);

void BM_NormalizeClimateDaily(benchmark::State& state) {
  static const std::string bytes = generated(bench::climate_daily, kClimateName);
  normalize_file(state, bytes, kClimateName, {}, "eccc_station", 4);
}
BENCHMARK(BM_NormalizeClimateDaily)->Unit(benchmark::kMillisecond);

void BM_NormalizeHourlyReanalysisXlsx(benchmark::State& state) {
  static const std::string bytes = generated(bench::hourly_reanalysis_xlsx, kHourlyXlsxName);
  normalize_file(state, bytes, kHourlyXlsxName, hourly_options(), "reanalysis_grid", 1);
}
BENCHMARK(BM_NormalizeHourlyReanalysisXlsx)->Unit(benchmark::kMillisecond);

void BM_NormalizeClimateDailyXlsx(benchmark::State& state) {
  static const std::string bytes = generated(bench::climate_daily_xlsx, kClimateXlsxName);
  normalize_file(state, bytes, kClimateXlsxName, {}, "eccc_station", 4);
}
BENCHMARK(BM_NormalizeClimateDailyXlsx)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
