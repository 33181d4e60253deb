// The hydrograph reader and the metrics answer on a large run: 100 years of daily rows
// and 20 subbasins with observations, written in the layout of Raven's Hydrographs.csv
// (time, date, hour, precipitation, then a simulated and an observed column per subbasin,
// a time-0 row with "---" and empty observations, some missing observations).
#include "core/json.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"
#include "services/project_store/project_store.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/metrics.hpp"
#include "support/test_server.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace fs = std::filesystem;
using namespace tolvane;

namespace {

constexpr int kYears = 100;
constexpr int kSubbasins = 20;

std::string date_text(std::chrono::sys_days d) {
  std::chrono::year_month_day ymd{d};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

std::string hydrograph_text() {
  using namespace std::chrono;
  std::string text = "time,date,hour,precip [mm/day]";
  for (int s = 0; s < kSubbasins; ++s) {
    std::string name = "Sub" + std::to_string(s + 1);
    text += "," + name + " [m3/s]," + name + " (observed) [m3/s]";
  }
  text += "\n";
  const sys_days start = year{1920} / 1 / 1;
  const int rows = static_cast<int>((sys_days{year{1920 + kYears} / 1 / 1} - start).count()) + 1;
  char cell[32];
  for (int r = 0; r < rows; ++r) {
    text += std::to_string(r) + "," + date_text(start + days{r}) + ",00:00:00.00,";
    if (r == 0) {
      text += "---";
    } else {
      std::snprintf(cell, sizeof cell, "%g", std::fmod(r * 0.37, 9.0));
      text += cell;
    }
    for (int s = 0; s < kSubbasins; ++s) {
      double flow = 10.0 + 5.0 * std::sin(r / 58.0 + s) + s;
      std::snprintf(cell, sizeof cell, ",%.6g,", flow);
      text += cell;
      // Observations missing on the time-0 row and on every 13th day.
      if (r > 0 && r % 13 != 0) {
        std::snprintf(cell, sizeof cell, "%.6g", flow * (1.0 + 0.1 * std::cos(r / 7.0 + s)));
        text += cell;
      }
    }
    text += "\n";
  }
  return text;
}

// One generated run, shared by the benchmarks: the file and a project that holds it.
struct Run {
  testing::TempDir dir;
  ProjectStore store{dir.path() / "store"};
  std::string id;
  fs::path file;
  std::size_t bytes = 0;

  Run() {
    ProjectCreate create;
    create.name = "Bench";
    id = store.create(create).id;
    file = store.output_dir(id) / "Hydrographs.csv";
    std::string text = hydrograph_text();
    bytes = text.size();
    std::ofstream(file, std::ios::binary) << text;
    std::ofstream(store.model_dir(id) / "model.rvi", std::ios::binary)
        << ":EvaluationPeriod CALIBRATION 1950-01-01 1979-12-31\n";
  }
};

Run& run() {
  static Run r;
  return r;
}

void report(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetLabel(std::to_string(bytes / 1024) + " KiB");
}

// The hot path on its own: the file read and parsed into typed columns.
void BM_ReadTable(benchmark::State& state) {
  auto& r = run();
  for (auto _ : state) benchmark::DoNotOptimize(hydrograph_csv::read_table(r.file));
  report(state, r.bytes);
}
BENCHMARK(BM_ReadTable)->Unit(benchmark::kMillisecond);

// The two halves of the hydrographs answer: series objects from the typed table, then
// the JSON text of the whole list.
void BM_SeriesObjects(benchmark::State& state) {
  auto& r = run();
  auto table = hydrograph_csv::read_table(r.file);
  for (auto _ : state) benchmark::DoNotOptimize(hydrograph_csv::to_series_list(table));
  report(state, r.bytes);
}
BENCHMARK(BM_SeriesObjects)->Unit(benchmark::kMillisecond);

void BM_WriteSeries(benchmark::State& state) {
  auto& r = run();
  auto list = hydrograph_csv::to_series_list(hydrograph_csv::read_table(r.file));
  for (auto _ : state) benchmark::DoNotOptimize(json::write_compact(list));
  report(state, r.bytes);
}
BENCHMARK(BM_WriteSeries)->Unit(benchmark::kMillisecond);

// The hydrographs answer: read, series objects (one copy of the stamps each), JSON text.
void BM_HydrographsAnswer(benchmark::State& state) {
  auto& r = run();
  for (auto _ : state) benchmark::DoNotOptimize(json::write_compact(results::read_hydrographs(r.store, r.id)));
  report(state, r.bytes);
}
BENCHMARK(BM_HydrographsAnswer)->Unit(benchmark::kMillisecond);

// The metrics answer: 20 pairs with all eight metrics each, over the whole run and over
// a 30-year evaluation period.
void BM_MetricsAnswer(benchmark::State& state) {
  auto& r = run();
  std::optional<std::string_view> period;
  if (state.range(0) == 1) period = "CALIBRATION";
  for (auto _ : state) benchmark::DoNotOptimize(json::write_compact(results::metrics_for_period(r.store, r.id, period)));
  report(state, r.bytes);
}
BENCHMARK(BM_MetricsAnswer)->Arg(0)->Arg(1)->ArgName("period")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
