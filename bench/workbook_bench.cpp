// Reading workbooks into tables: a 50-year daily climate station export with all 31
// columns and 50 years of hourly reanalysis rows (time,lat,lon,tp) as .xlsx files with
// date-formatted serials, and an .ods with ten rows before a million repeated empty rows.
#include "generated_workbooks.hpp"
#include "services/tabular/workbook/read_excel.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

using namespace tolvane;
namespace wb = tolvane::testing::workbook;
using bench::climate_daily_xlsx;
using bench::hourly_reanalysis_xlsx;

namespace {

std::string ods_with_repeated_rows() {
  wb::Sheet sheet{"Data", {{wb::text("n")}}};
  for (int i = 0; i < 10; ++i) sheet.rows.push_back({wb::num(i)});
  sheet.trailing_empty_rows = 1'048'576;
  return wb::write_ods({sheet});
}

void read_workbook(benchmark::State& state, const std::string& bytes) {
  std::size_t rows = 0;
  for (auto _ : state) {
    tabular::ParsedFile parsed = tabular::workbook::read_excel(bytes, {});
    rows = parsed.table.row_count();
    benchmark::DoNotOptimize(parsed.table.buffer().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["MiB"] = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
}

void BM_ClimateDailyXlsx(benchmark::State& state) {
  static const std::string bytes = climate_daily_xlsx();
  read_workbook(state, bytes);
}
BENCHMARK(BM_ClimateDailyXlsx)->Unit(benchmark::kMillisecond);

void BM_HourlyReanalysisXlsx(benchmark::State& state) {
  static const std::string bytes = hourly_reanalysis_xlsx();
  read_workbook(state, bytes);
}
BENCHMARK(BM_HourlyReanalysisXlsx)->Unit(benchmark::kMillisecond);

void BM_OdsMillionRepeatedRows(benchmark::State& state) {
  static const std::string bytes = ods_with_repeated_rows();
  read_workbook(state, bytes);
}
BENCHMARK(BM_OdsMillionRepeatedRows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
