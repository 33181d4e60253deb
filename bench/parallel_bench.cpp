// The parallel helpers on the shape of their real callers: the hydrograph parse of a large
// run (100 years of daily rows, 20 subbasins with observations), which splits its work in
// several steps one after another (row blocks, columns, merges), each over the blocking
// pool. A request comes after a pause, so every iteration starts with the pool's threads
// asleep: the pause is left out of the time but not out of the CPU counted.
//
// Each runs with the helpers' linger (parallel::kHelperLinger) and without it (linger_us:0).
// Counters: cpu_ms, the process's CPU time per parse and the pause after it (what helpers
// that keep looking for work after a step burn is in there); idle_cpu_ms (BM_IdleAfterParse),
// the process's CPU time over the second after one parse.
#include "core/parallel.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"
#include "support/csv_text.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

using namespace tolvane;

namespace {

constexpr int kYears = 100;
constexpr int kSubbasins = 20;
constexpr auto kPauseBetweenRequests = std::chrono::milliseconds(20);

// Raven's Hydrographs.csv layout: time, date, hour, precipitation, then a simulated and an
// observed column per subbasin, some observations missing.
std::string hydrograph_text() {
  std::string text = "time,date,hour,precip [mm/day]";
  for (int s = 0; s < kSubbasins; ++s) {
    const std::string name = "Sub" + std::to_string(s + 1);
    text += "," + name + " [m3/s]," + name + " (observed) [m3/s]";
  }
  text += "\n";
  const std::chrono::sys_days start = std::chrono::year{1920} / 1 / 1;
  const int rows = kYears * 365 + kYears / 4;
  char cell[64];
  for (int r = 0; r < rows; ++r) {
    const std::chrono::year_month_day day{start + std::chrono::days{r}};
    std::snprintf(cell, sizeof cell, "%d,%04d-%02u-%02u,00:00:00.00,%g", r, static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()), std::fmod(r * 0.37, 9.0));
    text += cell;
    for (int s = 0; s < kSubbasins; ++s) {
      const double flow = 10.0 + 5.0 * std::sin(r / 58.0 + s) + s;
      std::snprintf(cell, sizeof cell, ",%.6g,", flow);
      text += cell;
      if (r % 13 != 0) {
        std::snprintf(cell, sizeof cell, "%.6g", flow * (1.0 + 0.1 * std::cos(r / 7.0 + s)));
        text += cell;
      }
    }
    text += "\n";
  }
  return text;
}

const std::string& text() {
  static const std::string t = hydrograph_text();
  return t;
}

double process_cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Sets the helpers' linger to the case's argument while it runs.
struct Linger {
  explicit Linger(const benchmark::State& state) { parallel::set_helper_linger(std::chrono::microseconds(state.range(0))); }
  ~Linger() { parallel::set_helper_linger(parallel::kHelperLinger); }
};

void BM_ParseAfterPause(benchmark::State& state) {
  const Linger linger(state);
  const std::string& t = text();
  double cpu = 0;
  for (auto _ : state) {
    const double before = process_cpu_ms();
    benchmark::DoNotOptimize(tolvane::testing::parse_table(t, "Hydrographs.csv"));
    state.PauseTiming();
    std::this_thread::sleep_for(kPauseBetweenRequests);
    cpu += process_cpu_ms() - before;
    state.ResumeTiming();
  }
  state.counters["cpu_ms"] = benchmark::Counter(cpu / static_cast<double>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_ParseAfterPause)
    ->Arg(parallel::kHelperLinger.count())
    ->Arg(0)
    ->ArgName("linger_us")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);

void BM_IdleAfterParse(benchmark::State& state) {
  const Linger linger(state);
  const std::string& t = text();
  double idle = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tolvane::testing::parse_table(t, "Hydrographs.csv"));
    const double before = process_cpu_ms();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    idle += process_cpu_ms() - before;
  }
  state.counters["idle_cpu_ms"] = benchmark::Counter(idle / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_IdleAfterParse)
    ->Arg(parallel::kHelperLinger.count())
    ->Arg(0)
    ->ArgName("linger_us")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
