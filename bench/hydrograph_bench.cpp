// The hydrograph reader and the results answers on a large run: 100 years of daily rows
// and 20 subbasins with observations, written in the layout of Raven's Hydrographs.csv
// (time, date, hour, precipitation, then a simulated and an observed column per subbasin,
// a time-0 row with "---" and empty observations, some missing observations).
//
// BM_Pandas* times pandas' read_csv plus numpy metrics on the same file, for comparison
// (skipped without python3-pandas). BM_Http* ask the real server over loopback, one and
// four requests at a time, and report the answer's size and the process's resident memory at
// the peak of the answers and once they are done (the peak includes the clients' copies;
// BM_HttpHydrographsStreamed's clients keep none, so its time is the server's).
//
// BM_Large* do the same on a generated 1 GiB hourly output (written to the temporary folder
// once, when one of them first runs): the hydrographs answer, sent thinned, after a new run
// and again, and the four requests of a results page at once with the peak memory.
// Run them alone with --benchmark_filter=BM_Large.
#include "core/json.hpp"
#include "core/memory/allocator.hpp"
#include "services/analyses/series_catalog.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"
#include "services/project_store/project_store.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/metrics.hpp"
#include "services/results/output_tables.hpp"
#include "support/test_server.hpp"

#include "program_main.hpp"
#include "served_program.hpp"

#include <benchmark/benchmark.h>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <fstream>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <utime.h>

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
  project_store::ProjectStore store{dir.path() / "store"};
  std::string id;
  fs::path file;
  std::size_t bytes = 0;

  Run() {
    project_store::ProjectCreate create;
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
  for (auto _ : state) benchmark::DoNotOptimize(hydrograph_csv::read_output_table(r.file));
  report(state, r.bytes);
}
BENCHMARK(BM_ReadTable)->Unit(benchmark::kMillisecond);

// The two halves of the hydrographs answer: series objects from the typed table, then
// the JSON text of the whole list.
void BM_SeriesObjects(benchmark::State& state) {
  auto& r = run();
  auto table = hydrograph_csv::read_output_table(r.file);
  for (auto _ : state) benchmark::DoNotOptimize(hydrograph_csv::to_series_list(table));
  report(state, r.bytes);
}
BENCHMARK(BM_SeriesObjects)->Unit(benchmark::kMillisecond);

void BM_WriteSeries(benchmark::State& state) {
  auto& r = run();
  auto list = hydrograph_csv::to_series_list(hydrograph_csv::read_output_table(r.file));
  for (auto _ : state) benchmark::DoNotOptimize(json::write_compact(list));
  report(state, r.bytes);
}
BENCHMARK(BM_WriteSeries)->Unit(benchmark::kMillisecond);

// The program keeps the last table it read for the next request: the answers below each
// read the file afresh, as after a new run.
void forget_tables() { results::output_tables().forget(); }

// The hydrographs answer: read, series objects (one copy of the stamps each), JSON text.
void BM_HydrographsAnswer(benchmark::State& state) {
  auto& r = run();
  for (auto _ : state) {
    forget_tables();
    benchmark::DoNotOptimize(json::write_compact(results::read_hydrographs(r.store, r.id)));
  }
  report(state, r.bytes);
}
BENCHMARK(BM_HydrographsAnswer)->Unit(benchmark::kMillisecond);

// A fresh read of the file (its time stamp moved on every round, as after a run) and the
// metrics answer: 20 pairs with all eight metrics each, over the whole run and over a
// 30-year evaluation period.
void BM_MetricsAnswer(benchmark::State& state) {
  auto& r = run();
  std::optional<std::string_view> period;
  if (state.range(0) == 1) period = "CALIBRATION";
  for (auto _ : state) {
    ::utime(r.file.c_str(), nullptr);
    benchmark::DoNotOptimize(json::write_compact(results::metrics_for_period(r.store, r.id, period)));
  }
  report(state, r.bytes);
}
BENCHMARK(BM_MetricsAnswer)->Arg(0)->Arg(1)->ArgName("period")->Unit(benchmark::kMillisecond);

// The answers as the routes write them: straight to JSON text.
void BM_HydrographsText(benchmark::State& state) {
  auto& r = run();
  std::size_t size = 0;
  for (auto _ : state) {
    forget_tables();
    size = total_size(results::hydrographs_text(r.store, r.id));
  }
  report(state, r.bytes);
  state.counters["answer_MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_HydrographsText)->Unit(benchmark::kMillisecond);

void BM_CatalogueText(benchmark::State& state) {
  auto& r = run();
  std::size_t size = 0;
  for (auto _ : state) {
    forget_tables();
    size = analyses::series_catalog(r.store, r.id).size();
  }
  report(state, r.bytes);
  state.counters["answer_MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_CatalogueText)->Unit(benchmark::kMillisecond);

// ---- pandas on the same file -----------------------------------------------------------

constexpr const char* kPandasScript = R"(import sys, time, warnings
warnings.simplefilter("ignore")
import numpy as np, pandas as pd
def scores(o, s):
    m = np.isfinite(o) & np.isfinite(s); o = o[m]; s = s[m]; d = o - s; mo = o.mean()
    nse = 1 - np.sum(d * d) / np.sum((o - mo) ** 2)
    r = np.corrcoef(o, s)[0, 1]
    kge = 1 - np.sqrt((r - 1) ** 2 + (s.std() / o.std() - 1) ** 2 + (s.mean() / mo - 1) ** 2)
    p = (o > 0) & (s > 0); lo = np.log(o[p]); ls = np.log(s[p])
    log_nse = 1 - np.sum((lo - ls) ** 2) / np.sum((lo - lo.mean()) ** 2)
    return nse, kge, log_nse, 100 * np.sum(s - o) / np.sum(o), r * r, np.sqrt(np.mean(d * d)), \
        100 * (s.max() - o.max()) / o.max(), 100 * (s.sum() - o.sum()) / o.sum()
best = 1e9
for _ in range(int(sys.argv[2])):
    t = time.perf_counter()
    df = pd.read_csv(sys.argv[1])
    for c in [c for c in df.columns if '(observed)' in c]:
        scores(df[c].to_numpy(dtype=float), df[c.replace(' (observed)', '')].to_numpy(dtype=float))
    best = min(best, time.perf_counter() - t)
print(best * 1000)
)";

// The best of a few pandas rounds in milliseconds; none without python3-pandas.
std::optional<double> pandas_ms(const fs::path& file, int rounds) {
  // Debian's interpreter, which python3-pandas installs into, before any other on the path.
  const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  if (std::system((python + " -c 'import pandas' >/dev/null 2>&1").c_str()) != 0) return std::nullopt;
  auto script = file.parent_path() / "pandas_metrics.py";
  std::ofstream(script) << kPandasScript;
  std::string command = python + " '" + script.string() + "' '" + file.string() + "' " + std::to_string(rounds);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  char line[64] = {};
  bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  if (::pclose(pipe) != 0 || !read) return std::nullopt;
  return std::strtod(line, nullptr);
}

void BM_PandasReadAndMetrics(benchmark::State& state) {
  auto& r = run();
  std::optional<double> best;
  for (auto _ : state) {
    best = pandas_ms(r.file, 3);
    if (!best) break;
  }
  if (!best) {
    state.SkipWithError("python3-pandas is not installed");
    return;
  }
  // Compare with BM_MetricsAnswer/period:0: goal at most a tenth of this.
  state.counters["pandas_ms"] = *best;
}
BENCHMARK(BM_PandasReadAndMetrics)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- the program in a process of its own, asked over loopback as a user's client asks ----

// The served program with the generated run in a project's output folder.
struct ClientRun {
  bench::ServedProgram program;
  std::string id;
  fs::path file;
  ClientRun() {
    auto created = program.request("POST", "/api/projects", R"({"name":"Bench"})").json();
    id = std::string(created.at("id").as_string());
    file = fs::path(std::string(created.at("workspace_path").as_string())) / "output" / "Hydrographs.csv";
    fs::create_directories(file.parent_path());
    fs::copy_file(run().file, file, fs::copy_options::overwrite_existing);
  }
};

// The metrics of a fresh output (the file touched before each request, as a run leaves
// it) asked by this process of the served program, beside pandas on the same file and the
// same answer made in this process: five interleaved rounds of the three, medians. /idle:1
// leaves the program idle for 1.5 s before each request, as a user reading the last
// answer does; /idle:0 asks again at once.
void BM_ClientMetricsFreshOutput(benchmark::State& state) {
  static ClientRun client;
  auto& r = run();
  const bool idle = state.range(0) == 1;
  std::vector<double> ours, in_process, theirs;
  bench::UsagePerRequest usage;
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      if (idle) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      ::utime(client.file.c_str(), nullptr);
      const auto before = client.program.usage();
      const auto answer = client.program.request("GET", "/api/results/" + client.id + "/metrics");
      if (answer.status != 200) {
        state.SkipWithError("the metrics request failed");
        return;
      }
      usage.add(before, client.program.usage());
      ours.push_back(answer.seconds * 1e3);
      ::utime(r.file.c_str(), nullptr);
      const auto begun = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(json::write_compact(results::metrics_for_period(r.store, r.id, std::nullopt)));
      in_process.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count());
      if (auto p = pandas_ms(r.file, 1)) theirs.push_back(*p);
    }
    state.SetIterationTime(bench::median(ours) / 1e3);
  }
  state.counters["client_ms"] = bench::median(ours);
  state.counters["in_process_ms"] = bench::median(in_process);
  usage.report(state);
  if (!theirs.empty()) {
    state.counters["pandas_ms"] = bench::median(theirs);
    // Goal: at least 10.
    state.counters["client_ratio"] = bench::median(theirs) / bench::median(ours);
    state.counters["in_process_ratio"] = bench::median(theirs) / bench::median(in_process);
  }
}
BENCHMARK(BM_ClientMetricsFreshOutput)->Arg(0)->Arg(1)->ArgName("idle")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- over HTTP, with the process's memory ------------------------------------------------

// A line of /proc/self/status in megabytes ("VmRSS", "VmHWM").
double status_mb(std::string_view key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':')
      return std::strtod(line.c_str() + key.size() + 1, nullptr) / 1024.0;
  return 0;
}

// Starts the peak count again from the present resident set.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct HttpRun {
  testing::TestServer server;
  std::string id;
  HttpRun() {
    auto created = server.post_json("/api/projects", R"({"name":"Bench"})");
    id = std::string(created.json().at("id").as_string());
    auto output = fs::path(std::string(created.json().at("workspace_path").as_string())) / "output";
    fs::create_directories(output);
    fs::copy_file(run().file, output / "Hydrographs.csv", fs::copy_options::overwrite_existing);
  }
};

HttpRun& http_run() {
  static HttpRun r;
  return r;
}

// The size of an answer read by a client that keeps none of it: the time is then the
// server's, up to the last byte, without the client's own copy of 31 MB.
std::size_t streamed_size(const testing::TestServer& server, const std::string& target, int* status = nullptr) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), server.port()));
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, server.host());
  req.set(http::field::authorization, "Bearer " + server.token());
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  parser.body_limit(boost::none);
  http::read_header(stream, buffer, parser);
  if (status) *status = static_cast<int>(parser.get().result_int());
  std::vector<char> chunk(1 << 20);
  std::size_t size = 0;
  while (!parser.is_done()) {
    parser.get().body().data = chunk.data();
    parser.get().body().size = chunk.size();
    beast::error_code ec;
    http::read(stream, buffer, parser, ec);
    if (ec && ec != http::error::need_buffer) throw beast::system_error(ec);
    size += chunk.size() - parser.get().body().size;
  }
  return size;
}

// state.range(0) answers in flight at once: one, or four as when a user opens a view with a
// few panels.
void http_answers(benchmark::State& state, const std::string& route, bool keep_copies = true) {
  auto& h = http_run();
  const std::string target = route == "analysis-series" ? "/api/projects/" + h.id + "/" + route
                                                        : "/api/results/" + h.id + "/" + route;
  std::size_t bytes = 0;
  reset_peak();
  const double before = status_mb("VmRSS");
  for (auto _ : state) {
    forget_tables();
    std::vector<std::thread> clients;
    std::vector<std::size_t> sizes(static_cast<std::size_t>(state.range(0)));
    for (std::size_t c = 0; c < sizes.size(); ++c)
      clients.emplace_back([&, c] {
        sizes[c] = keep_copies ? h.server.get(target).body.size() : streamed_size(h.server, target);
      });
    for (auto& t : clients) t.join();
    bytes = sizes[0];
  }
  const double peak = status_mb("VmHWM");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The clients' copies of the answers live in this process too, where in the program
  // they live in the interface's: their freed memory is handed back before measuring.
  memory::release_free_memory();
  state.counters["answer_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["rss_before_MB"] = before;
  state.counters["rss_peak_MB"] = peak;
  state.counters["rss_after_MB"] = status_mb("VmRSS");
}

void BM_HttpHydrographs(benchmark::State& state) { http_answers(state, "hydrographs"); }
BENCHMARK(BM_HttpHydrographs)->Arg(1)->Arg(4)->ArgName("clients")->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
void BM_HttpHydrographsStreamed(benchmark::State& state) { http_answers(state, "hydrographs", false); }
BENCHMARK(BM_HttpHydrographsStreamed)->Arg(1)->Arg(4)->ArgName("clients")->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
void BM_HttpCatalogue(benchmark::State& state) { http_answers(state, "analysis-series"); }
BENCHMARK(BM_HttpCatalogue)->Arg(1)->Arg(4)->ArgName("clients")->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
void BM_HttpMetrics(benchmark::State& state) { http_answers(state, "metrics"); }
BENCHMARK(BM_HttpMetrics)->Arg(1)->Arg(4)->ArgName("clients")->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// What a results page asks for at once after a run: the hydrographs (read by a client that
// keeps none of it), the metrics, the series catalogue and the flow-duration curves, all
// of one new file. Reports the parses the four made and the process's peak memory.
void BM_HttpResultsPage(benchmark::State& state) {
  auto& h = http_run();
  const std::vector<std::string> targets{"/api/results/" + h.id + "/hydrographs", "/api/results/" + h.id + "/metrics",
                                         "/api/projects/" + h.id + "/analysis-series",
                                         "/api/results/" + h.id + "/flow-duration"};
  auto& tables = results::output_tables();
  const auto parses_before = tables.parses_started();
  reset_peak();
  const double before = status_mb("VmRSS");
  for (auto _ : state) {
    forget_tables();
    std::vector<std::thread> clients;
    for (std::size_t c = 0; c < targets.size(); ++c)
      clients.emplace_back([&, c] {
        if (c == 0) benchmark::DoNotOptimize(streamed_size(h.server, targets[c]));
        else benchmark::DoNotOptimize(h.server.get(targets[c]).body.size());
      });
    for (auto& t : clients) t.join();
  }
  const double peak = status_mb("VmHWM");
  state.counters["parses_per_page"] =
      static_cast<double>(tables.parses_started() - parses_before) / static_cast<double>(state.iterations());
  state.counters["rss_before_MB"] = before;
  state.counters["rss_peak_MB"] = peak;
}
BENCHMARK(BM_HttpResultsPage)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// ---- a gigabyte of hourly output ---------------------------------------------------------

constexpr std::uintmax_t kLargeBytes = std::uintmax_t{1} << 30;

// Hourly rows from 1900 at 20 subbasins in the same layout, until the file holds 1 GiB: what
// a semi-distributed hourly model writes over a long run. Written in pieces, so that the
// bench process never holds the text.
void write_large_hydrographs(const fs::path& file) {
  using namespace std::chrono;
  std::ofstream out(file, std::ios::binary);
  std::string text = "time,date,hour,precip [mm/day]";
  for (int s = 0; s < kSubbasins; ++s) {
    std::string name = "Sub" + std::to_string(s + 1);
    text += "," + name + " [m3/s]," + name + " (observed) [m3/s]";
  }
  text += "\n";
  const sys_days start = year{1900} / 1 / 1;
  std::uintmax_t written = 0;
  char cell[48];
  const auto put = [&](double v, int digits) {
    auto end = std::to_chars(cell, cell + sizeof cell, v, std::chars_format::fixed, digits).ptr;
    text.append(cell, end);
  };
  for (long r = 0; written + text.size() < kLargeBytes; ++r) {
    put(static_cast<double>(r) / 24.0, 2);
    text += "," + date_text(start + days{r / 24}) + ",";
    std::snprintf(cell, sizeof cell, "%02ld:00:00.00,", r % 24);
    text += cell;
    put(std::fmod(static_cast<double>(r) * 0.37, 9.0), 2);
    for (int s = 0; s < kSubbasins; ++s) {
      const double flow = 10.0 + 5.0 * std::sin(static_cast<double>(r) / 1392.0 + s) + s;
      text += ',';
      put(flow, 4);
      text += ',';
      if (r % 13 != 0) put(flow * (1.0 + 0.1 * std::cos(static_cast<double>(r) / 168.0 + s)), 4);
    }
    text += '\n';
    if (text.size() > (8u << 20)) {
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      written += text.size();
      text.clear();
    }
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The generated gigabyte in a project of its own server.
struct LargeRun {
  testing::TestServer server;
  std::string id;
  fs::path file;
  std::uintmax_t bytes = 0;
  LargeRun() {
    auto created = server.post_json("/api/projects", R"({"name":"Large"})");
    id = std::string(created.json().at("id").as_string());
    auto output = fs::path(std::string(created.json().at("workspace_path").as_string())) / "output";
    fs::create_directories(output);
    file = output / "Hydrographs.csv";
    write_large_hydrographs(file);
    bytes = fs::file_size(file);
  }
};

LargeRun& large_run() {
  static LargeRun r;
  return r;
}

// The process's CPU seconds so far, every thread's, user and system: a figure that a
// loaded machine disturbs less than the time on the clock.
double process_cpu_seconds() {
  rusage use{};
  ::getrusage(RUSAGE_SELF, &use);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(use.ru_utime) + seconds(use.ru_stime);
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The hydrographs answer of the gigabyte, read by a client that keeps none of it: with
// state.range(0) == 1 after a new run (the file parsed for this request), with 0 while the
// table of the request before is still kept (as when the results page asks again).
void BM_LargeHydrographs(benchmark::State& state) {
  auto& l = large_run();
  const bool fresh = state.range(0) == 1;
  const std::string target = "/api/results/" + l.id + "/hydrographs";
  if (!fresh) streamed_size(l.server, target);
  std::size_t size = 0;
  reset_peak();
  const double cpu = process_cpu_seconds();
  for (auto _ : state) {
    if (fresh) forget_tables();
    size = streamed_size(l.server, target);
  }
  state.counters["file_MB"] = static_cast<double>(l.bytes) / 1e6;
  state.counters["answer_MB"] = static_cast<double>(size) / 1e6;
  state.counters["cpu_s_per_answer"] = (process_cpu_seconds() - cpu) / static_cast<double>(state.iterations());
  state.counters["rss_peak_MB"] = status_mb("VmHWM");
}
BENCHMARK(BM_LargeHydrographs)->Arg(1)->Arg(0)->ArgName("fresh")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Each request of the results page alone on the gigabyte already parsed (its table kept from
// the request before): what each costs beside the parse. 0 hydrographs, 1 metrics, 2 series
// catalogue, 3 flow-duration curves.
void BM_LargeRoute(benchmark::State& state) {
  auto& l = large_run();
  static const char* const kRoutes[] = {"hydrographs", "metrics", "analysis-series", "flow-duration"};
  const std::string route = kRoutes[state.range(0)];
  const std::string target = (route == "analysis-series" ? "/api/projects/" : "/api/results/") + l.id + "/" + route;
  streamed_size(l.server, target);
  std::size_t size = 0;
  const double cpu = process_cpu_seconds();
  for (auto _ : state) size = streamed_size(l.server, target);
  state.SetLabel(route);
  state.counters["answer_MB"] = static_cast<double>(size) / 1e6;
  state.counters["cpu_s_per_answer"] = (process_cpu_seconds() - cpu) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LargeRoute)->DenseRange(0, 3)->ArgName("route")->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The four requests a results page sends at once after a new run, on the gigabyte: the
// hydrographs, the metrics, the series catalogue and the flow-duration curves, each read by
// a client that keeps none of it (the interface's copies live in the browser, not in the
// program). Reports the process's peak resident memory, when the hydrographs answer was
// in, and the parses made.
void BM_LargeResultsPage(benchmark::State& state) {
  auto& l = large_run();
  const std::vector<std::string> targets{"/api/results/" + l.id + "/hydrographs", "/api/results/" + l.id + "/metrics",
                                         "/api/projects/" + l.id + "/analysis-series",
                                         "/api/results/" + l.id + "/flow-duration"};
  auto& tables = results::output_tables();
  const auto parses_before = tables.parses_started();
  forget_tables();
  memory::release_free_memory();
  reset_peak();
  const double before = status_mb("VmRSS");
  const double cpu = process_cpu_seconds();
  double hydrographs_s = 0;
  std::vector<int> statuses(targets.size());
  for (auto _ : state) {
    forget_tables();
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (std::size_t c = 0; c < targets.size(); ++c)
      clients.emplace_back([&, c] {
        benchmark::DoNotOptimize(streamed_size(l.server, targets[c], &statuses[c]));
        if (c == 0) hydrographs_s += seconds_since(start);
      });
    for (auto& t : clients) t.join();
  }
  for (std::size_t c = 0; c < targets.size(); ++c)
    if (statuses[c] != 200) state.SkipWithError((targets[c] + " answered " + std::to_string(statuses[c])).c_str());
  const double n = static_cast<double>(state.iterations());
  state.counters["file_MB"] = static_cast<double>(l.bytes) / 1e6;
  state.counters["hydrographs_s"] = hydrographs_s / n;
  state.counters["cpu_s_per_page"] = (process_cpu_seconds() - cpu) / n;
  state.counters["parses_per_page"] = static_cast<double>(tables.parses_started() - parses_before) / n;
  state.counters["rss_before_MB"] = before;
  state.counters["rss_peak_MB"] = status_mb("VmHWM");
}
BENCHMARK(BM_LargeResultsPage)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

TOLVANE_PROGRAM_BENCHMARK_MAIN()
