// The climate pass of a scenario run on a large forcing set: 100 years of daily :MultiData for
// ten gauges, laid out as the Salmon example model (a main .rvt of gauges with monthly
// normals, each redirecting to its own forcing file), with monthly deltas. Reports MB/s of
// .rvt text and the peak resident memory of the pass (peak_MB, from the resident set at the
// start of the run, rss_start_MB) beside the largest file (largest_file_MB).
#include "services/model_changes/climate/climate.hpp"
#include "support/test_server.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;
using namespace tolvane;

namespace {

constexpr int kGauges = 10;
constexpr int kDays = 36'525;  // 1950-01-01 to 2049-12-31

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string gauge_forcing(int gauge) {
  std::mt19937 rng(static_cast<unsigned>(gauge));
  std::uniform_real_distribution<double> rain(0, 12), cold(-25, 5), warm(-10, 30), pet(0, 4);
  std::string out = ":MultiData\n 1950-01-01  0:00:00   1  " + std::to_string(kDays) + "\n";
  out += ":Parameters      RAINFALL   SNOWFALL   TEMP_DAILY_MIN   TEMP_DAILY_MAX   PET\n";
  out += ":Units           mm/d       mm/d       C                C                mm/d\n";
  char row[128];
  for (int d = 0; d < kDays; ++d) {
    const double r = rain(rng) < 7 ? 0 : rain(rng);
    std::snprintf(row, sizeof row, "%.6f %.6f %.6f %.6f %.6f\n", r, d % 5 == 0 ? rain(rng) : 0.0, cold(rng),
                  warm(rng), pet(rng));
    out += row;
  }
  return out + ":EndMultiData\n";
}

struct Model {
  tolvane::testing::TempDir dir;
  Model() {
    std::string main;
    for (int g = 0; g < kGauges; ++g) {
      const std::string file = "data_obs/gauge_" + std::to_string(g) + "_meteo_daily.rvt";
      main += ":Gauge\r\n  :Latitude 54.4848\r\n  :Longitude -123.3659\r\n  :Elevation 843.0\r\n"
              "  :MonthlyAveEvaporation, 0.028, 0.089, 0.315, 1.003, 2.077, 2.959, 3.190, 2.548, 1.382, 0.520, "
              "0.101, 0.023,\r\n"
              "  :MonthlyAveTemperature, -11.4, -7.2,  -2.8,  2.8,   8.1,   12.2,  14.4,  13.5,  8.9,   3.4,   "
              "-4.0,  -9.3,\r\n"
              "  :RedirectToFile " + file + "\r\n:EndGauge\r\n";
      write_text(dir.path() / file, gauge_forcing(g));
    }
    write_text(dir.path() / "model.rvt", main);
  }
  std::uintmax_t rvt_bytes(std::uintmax_t* largest = nullptr) const {
    std::uintmax_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
      if (e.is_regular_file()) {
        total += e.file_size();
        if (largest) *largest = std::max(*largest, e.file_size());
      }
    return total;
  }
};

// A line of /proc/self/status in megabytes ("VmRSS", "VmHWM").
double status_mb(std::string_view key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':')
      return std::strtod(line.c_str() + key.size() + 1, nullptr) / 1024.0;
  return 0;
}

// Monthly deltas, and their inverse, so that repeated passes keep the values where they are.
model_changes::climate::ClimateChange monthly_change(bool inverse) {
  model_changes::climate::ClimateChange c;
  for (std::size_t m = 0; m < 12; ++m) {
    const double dt = 0.5 + 0.25 * static_cast<double>(m), f = 1.0 + 0.02 * static_cast<double>(m);
    c.temperature[m] = inverse ? -dt : dt;
    c.precipitation[m] = inverse ? 1 / f : f;
  }
  c.pet_factor = inverse ? 1 / 1.1 : 1.1;
  return c;
}

void BM_ClimatePassMonthly(benchmark::State& state) {
  Model model;
  std::uintmax_t largest = 0;
  std::uintmax_t bytes = 0;
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak counts from here
  const double start_rss = status_mb("VmRSS");
  bool inverse = false;
  std::size_t adjusted = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bytes += model.rvt_bytes(&largest);
    state.ResumeTiming();
    adjusted = model_changes::climate::apply_climate(model_reader::read_folder(model.dir.path(), std::nullopt), monthly_change(inverse)).adjusted;
    inverse = !inverse;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["values"] = static_cast<double>(adjusted);
  state.counters["largest_file_MB"] = static_cast<double>(largest) / (1024.0 * 1024.0);
  state.counters["rss_start_MB"] = start_rss;
  state.counters["peak_MB"] = status_mb("VmHWM");
}
BENCHMARK(BM_ClimatePassMonthly)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
