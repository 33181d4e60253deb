// A whole import of one upload as the preview and prepare requests do it: read, detect
// the kind of source, normalise, and aggregate to days where the series are sub-daily.
// Files: 50 years of hourly reanalysis rows, 50 years of a daily ten-column table and 50
// years of a daily climate station export (generated_exports.hpp), the first and last also
// as .xlsx workbooks (generated_workbooks.hpp). With TOLVANE_BENCH_OUT set, the files are
// also written into that folder, so that other readers can be timed on the same bytes.
//
// The whole normalize-preview request of the two CSV tables is timed over HTTP against a
// real server, and after the benchmarks, side by side in the same run, against
// pandas.read_csv of the same files where python3 with pandas is installed; the ratios are
// printed at the end.
#include "generated_exports.hpp"
#include "generated_workbooks.hpp"
#include "core/app_error.hpp"
#include "core/memory/allocator.hpp"
#include "services/data_pipeline/detect.hpp"
#include "services/data_pipeline/normalize.hpp"
#include "support/data_routes.hpp"

#include "program_main.hpp"
#include "served_program.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace tolvane;

namespace {

constexpr const char* kHourlyName = "era5_hourly_tp.csv";
constexpr const char* kClimateName = "en_climate_daily_ON_6105976_P1D.csv";
constexpr const char* kHourlyXlsxName = "era5_hourly_tp.xlsx";
constexpr const char* kDailyName = "daily_table.csv";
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

// ---- small uploads: a header and a few rows, where the cost per file is all there is ----

// The first `lines` lines of a generated file.
std::string head_lines(const std::string& bytes, std::size_t lines) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < lines && end < bytes.size(); ++i) end = bytes.find('\n', end) + 1;
  return bytes.substr(0, end);
}

// What the import pages do with a small upload, for each shape: detect its source, then
// normalise it as detected and as each kind a user may force (a refusal counts as done).
void BM_DetectAndNormalizeSmallUploads(benchmark::State& state) {
  static const std::string files[] = {head_lines(bench::hourly_reanalysis(), 9), head_lines(bench::daily_table(), 9),
                                      head_lines(bench::climate_daily(), 9)};
  const char* const kinds[] = {nullptr, "generic_csv", "eccc_station", "wsc_historical"};
  std::size_t refused = 0;
  for (auto _ : state) {
    for (const std::string& bytes : files) {
      benchmark::DoNotOptimize(data_pipeline::detect_profile(bytes, "upload.csv", {}));
      for (const char* kind : kinds) {
        data_pipeline::ImportOptions options;
        if (kind) options.source_kind = kind;
        try {
          data_pipeline::Normalized n = data_pipeline::normalize(bytes, "upload.csv", options);
          benchmark::DoNotOptimize(n.dataset.series.data());
        } catch (const AppError&) {
          ++refused;
        }
      }
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * std::size(files)));
  state.counters["refused"] = benchmark::Counter(static_cast<double>(refused), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DetectAndNormalizeSmallUploads)->Unit(benchmark::kMicrosecond);

// ---- the whole request over HTTP, and pandas beside it ----

namespace http = tolvane::testing;

const std::string& hourly_bytes() {
  static const std::string bytes = generated(bench::hourly_reanalysis, kHourlyName);
  return bytes;
}
const std::string& daily_bytes() {
  static const std::string bytes = generated(bench::daily_table, kDailyName);
  return bytes;
}

// One server and one project for all request benchmarks.
struct Served {
  http::TestServer server;
  std::string project_id;
  Served() {
    auto r = server.post_json("/api/projects", R"({"name":"Bench","model_type":"custom"})");
    project_id = std::string(r.json().at("id").as_string());
  }
};

Served& served() {
  static Served s;
  return s;
}

struct Request {
  std::string name;
  std::string target;
  std::string body;
};

Request hourly_request() {
  return {"hourly CSV", "/normalize-preview",
          http::form_body({http::file_part(kHourlyName, hourly_bytes()), http::text_part("timestamp_col", "time"),
                           http::text_part("value_col", "tp"), http::text_part("semantic_type", "precipitation")})};
}
Request daily_request() {
  return {"daily CSV", "/normalize-preview",
          http::form_body({http::file_part(kDailyName, daily_bytes()), http::text_part("timestamp_col", "date"),
                           http::text_part("value_col", "precip"), http::text_part("semantic_type", "precipitation")})};
}

// Seconds of one answered request; negative when the server refused it.
double timed_request(const Request& request) {
  Served& s = served();
  const auto begun = std::chrono::steady_clock::now();
  auto r = s.server.request("POST", "/api/data/" + s.project_id + request.target, request.body, http::kFormType);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  if (r.status != 200) {
    std::fprintf(stderr, "%s answered %d: %s\n", request.name.c_str(), r.status, r.body.substr(0, 200).c_str());
    return -1;
  }
  return seconds;
}

void post_request(benchmark::State& state, const Request& request, std::size_t bytes) {
  for (auto _ : state)
    if (timed_request(request) < 0) {
      state.SkipWithError("the request was refused");
      break;
    }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_NormalizePreviewHourlyCsvRequest(benchmark::State& state) {
  post_request(state, hourly_request(), hourly_bytes().size());
}
BENCHMARK(BM_NormalizePreviewHourlyCsvRequest)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NormalizePreviewDailyCsvRequest(benchmark::State& state) {
  post_request(state, daily_request(), daily_bytes().size());
}
BENCHMARK(BM_NormalizePreviewDailyCsvRequest)->Unit(benchmark::kMillisecond)->UseRealTime();

// The best of `runs` requests, in seconds.
double best_request(const Request& request, int runs) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const double s = timed_request(request);
    if (s < 0) return -1;
    best = std::min(best, s);
  }
  return best;
}

// The best of `runs` pandas.read_csv calls on the file, in seconds, by a python3 started
// here (Debian's, whose python3-pandas the benchmark compares with); nothing when it or
// pandas is missing.
std::optional<double> pandas_seconds(const std::filesystem::path& file, int runs) {
  const std::string command =
      "/usr/bin/python3 -c 'import sys, time\ntry:\n import pandas\nexcept ImportError:\n sys.exit(3)\nbest = 1e9\n"
      "for _ in range(" + std::to_string(runs) + "):\n t = time.perf_counter(); pandas.read_csv(sys.argv[1]); "
      "best = min(best, time.perf_counter() - t)\nprint(best)' '" + file.string() + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  char buf[64] = {};
  const bool read = std::fgets(buf, sizeof buf, pipe) != nullptr;
  const int status = ::pclose(pipe);
  if (!read || status != 0) return std::nullopt;
  return std::strtod(buf, nullptr);
}

// ---- the program in a process of its own, the file uploaded from disk as curl -F does ----

struct ClientServed {
  tolvane::bench::ServedProgram program;
  http::TempDir files;
  std::string project_id;
  ClientServed() {
    project_id = std::string(
        program.request("POST", "/api/projects", R"({"name":"Bench","model_type":"custom"})").json().at("id").as_string());
  }
};

ClientServed& client_served() {
  static ClientServed s;
  return s;
}

// Five interleaved rounds of the normalize-preview upload to the served program, of the same
// upload to the in-process server and of pandas.read_csv of the same file: medians and the
// ratios, with the served process's CPU time, minor faults and context switches per upload.
// With `after_pause`, each upload waits until the program has had its quiet moment and given
// free memory back, as a user's uploads a few seconds apart find it.
void client_upload(benchmark::State& state, const std::string& bytes, const char* name,
                   const std::vector<std::pair<std::string, std::string>>& fields, bool after_pause = false) {
  ClientServed& c = client_served();
  const auto file = c.files.path() / name;
  if (!std::filesystem::exists(file)) std::ofstream(file, std::ios::binary) << bytes;
  const std::string target = "/api/data/" + c.project_id + "/normalize-preview";
  // The same upload to the in-process server, its body from memory.
  std::vector<http::FormPart> parts{http::file_part(name, bytes)};
  for (const auto& [field, value] : fields) parts.push_back(http::text_part(field, value));
  const Request in_process_request{name, "/normalize-preview", http::form_body(parts)};
  std::vector<double> ours, in_process, theirs;
  tolvane::bench::UsagePerRequest usage;
  // The first upload to a fresh program faults in all it uses, pause or not.
  if (after_pause && (c.program.upload(target, file, fields).status != 200 || timed_request(in_process_request) < 0)) {
    state.SkipWithError("the first upload was refused");
    return;
  }
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      if (after_pause) std::this_thread::sleep_for(tolvane::memory::kQuietBeforeRelease + std::chrono::milliseconds(300));
      const auto before = c.program.usage();
      const auto answer = c.program.upload(target, file, fields);
      if (answer.status != 200) {
        state.SkipWithError(("the upload was answered " + std::to_string(answer.status)).c_str());
        return;
      }
      usage.add(before, c.program.usage());
      ours.push_back(answer.seconds * 1e3);
      const double here = timed_request(in_process_request);
      if (here < 0) {
        state.SkipWithError("the in-process upload was refused");
        return;
      }
      in_process.push_back(here * 1e3);
      if (auto p = pandas_seconds(file, 1)) theirs.push_back(*p * 1e3);
    }
    state.SetIterationTime(tolvane::bench::median(ours) / 1e3);
  }
  state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
  state.counters["client_ms"] = tolvane::bench::median(ours);
  state.counters["in_process_ms"] = tolvane::bench::median(in_process);
  usage.report(state);
  if (!theirs.empty()) {
    state.counters["pandas_ms"] = tolvane::bench::median(theirs);
    state.counters["client_ratio"] = tolvane::bench::median(theirs) / tolvane::bench::median(ours);
    state.counters["in_process_ratio"] = tolvane::bench::median(theirs) / tolvane::bench::median(in_process);
  }
}

// Goal: a tenth of pandas' time.
void BM_ClientNormalizePreviewHourlyCsv(benchmark::State& state) {
  client_upload(state, hourly_bytes(), kHourlyName,
                {{"timestamp_col", "time"}, {"value_col", "tp"}, {"semantic_type", "precipitation"}});
}
BENCHMARK(BM_ClientNormalizePreviewHourlyCsv)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Goal: a fifth of pandas' time.
void BM_ClientNormalizePreviewDailyCsv(benchmark::State& state) {
  client_upload(state, daily_bytes(), kDailyName,
                {{"timestamp_col", "date"}, {"value_col", "precip"}, {"semantic_type", "precipitation"}});
}
BENCHMARK(BM_ClientNormalizePreviewDailyCsv)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ClientNormalizePreviewHourlyCsvAfterPause(benchmark::State& state) {
  client_upload(state, hourly_bytes(), kHourlyName,
                {{"timestamp_col", "time"}, {"value_col", "tp"}, {"semantic_type", "precipitation"}}, true);
}
BENCHMARK(BM_ClientNormalizePreviewHourlyCsvAfterPause)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_ClientNormalizePreviewDailyCsvAfterPause(benchmark::State& state) {
  client_upload(state, daily_bytes(), kDailyName,
                {{"timestamp_col", "date"}, {"value_col", "precip"}, {"semantic_type", "precipitation"}}, true);
}
BENCHMARK(BM_ClientNormalizePreviewDailyCsvAfterPause)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ClientNormalizePreviewClimateCsv(benchmark::State& state) {
  static const std::string bytes = generated(bench::climate_daily, kClimateName);
  client_upload(state, bytes, kClimateName, {});
}
BENCHMARK(BM_ClientNormalizePreviewClimateCsv)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Both CSV tables through the whole request and through pandas.read_csv, one after the
// other in this run, with the ratio of the two.
void side_by_side() {
  http::TempDir folder;
  struct Row {
    Request request;
    const std::string* bytes;
    const char* name;
    double goal;
  };
  const Row rows[] = {{hourly_request(), &hourly_bytes(), kHourlyName, 10.0},
                      {daily_request(), &daily_bytes(), kDailyName, 5.0}};
  std::printf("\nnormalize-preview over HTTP beside pandas.read_csv (best of 10 each):\n");
  for (const Row& row : rows) {
    const auto file = folder.path() / row.name;
    std::ofstream(file, std::ios::binary) << *row.bytes;
    const double ours = best_request(row.request, 10);
    const auto pandas = pandas_seconds(file, 10);
    std::printf("  %-10s %6.1f MB  request %8.2f ms", row.request.name.c_str(),
                static_cast<double>(row.bytes->size()) / 1e6, ours * 1e3);
    if (pandas)
      std::printf("  pandas %8.2f ms  ratio %5.1fx (goal %.0fx)\n", *pandas * 1e3, *pandas / ours, row.goal);
    else
      std::printf("  (python3 with pandas not installed)\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  tolvane::memory::restart_with_huge_pages(argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  side_by_side();
  return 0;
}
