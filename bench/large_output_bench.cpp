// The memory and time the results roads take on large outputs, through the program itself
// over loopback, one fresh program per case, its peak resident memory (VmHWM) read once
// the answers have come:
// - a realistic hourly Hydrographs.csv of a century (876,600 rows, 40 simulated and 40
//   observed columns, about 560 MB), with the metrics, the flow duration and the diagnosis
//   asked at once: the goal is a peak under 1.25 times the file's size plus 200 MB;
// - a 2 GB sparse output of NUL bytes, after a table's first lines or from its first byte,
//   or as the Diagnostics.csv beside a small run's hydrographs: every results route
//   answers within a second and the peak stays under 300 MB;
// - a report of every format on the same hourly output, with the same goal.
#include "served_program.hpp"


#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tolvane::bench::ClientAnswer;
using tolvane::bench::ServedProgram;

constexpr std::size_t kHours = 876'600;
constexpr int kGauges = 40;
constexpr std::uint64_t kNulFile = std::uint64_t{2} << 30;

std::string header() {
  std::string out = "time,date,hour,precip [mm/day]";
  for (int g = 1; g <= kGauges; ++g) out += fmt::format(",Sub{0} [m3/s],Sub{0} (observed) [m3/s]", g);
  return out + "\n";
}

// The hourly output, written once a process into the temporary folder.
const fs::path& hourly_output() {
  static const fs::path path = [] {
    const fs::path file = fs::temp_directory_path() / fmt::format("tolvane-bench-hourly-{}.csv", ::getpid());
    std::ofstream out(file, std::ios::binary);
    out << header();
    using namespace std::chrono;
    const sys_days start = year_month_day{year{1920}, month{1}, day{1}};
    std::string row;
    for (std::size_t h = 0; h < kHours; ++h) {
      const year_month_day date{start + days(h / 24)};
      row.clear();
      fmt::format_to(std::back_inserter(row), "{},{:04}-{:02}-{:02},{:02}:00:00,{:.3f}", h, int(date.year()),
                     unsigned(date.month()), unsigned(date.day()), h % 24, (h % 97) * 0.01);
      for (int g = 0; g < kGauges; ++g) {
        const double flow = 10.0 + static_cast<double>((h * 7 + static_cast<std::size_t>(g) * 13) % 900) * 0.1;
        fmt::format_to(std::back_inserter(row), ",{:.4f},{:.4f}", flow, flow * 1.05);
      }
      row += '\n';
      out << row;
    }
    return file;
  }();
  return path;
}

struct Project {
  std::string id;
  fs::path output;
};

Project new_project(const ServedProgram& program) {
  const auto created = program.request("POST", "/api/projects", R"({"name":"Large","model_type":"custom"})");
  if (created.status != 201) throw std::runtime_error("project not created: " + created.body);
  const auto doc = created.json();
  Project p{std::string(doc.at("id").as_string()), fs::path(std::string(doc.at("workspace_path").as_string())) / "output"};
  fs::create_directories(p.output);
  return p;
}

void place(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

void report(benchmark::State& state, const ServedProgram& program, double start_mib, std::uint64_t file_bytes) {
  state.counters["file_MB"] = static_cast<double>(file_bytes) / (1 << 20);
  state.counters["start_MB"] = start_mib;
  state.counters["peak_MB"] = program.peak_mib();
}

ClientAnswer hourly_route(const ServedProgram& program, const std::string& id, int route) {
  if (route == 0) return program.request("GET", "/api/results/" + id + "/metrics");
  if (route == 1) return program.request("GET", "/api/results/" + id + "/flow-duration");
  return program.request("POST", "/api/diagnostics/diagnose", R"({"project_id":")" + id + "\"}");
}

// range(0): the metrics (0), the flow duration (1), the diagnosis (2), all three at once (3),
// or three diagnoses at once (4).
void BM_HourlyOutput(benchmark::State& state) {
  const fs::path& file = hourly_output();
  const std::uint64_t size = fs::file_size(file);
  for (auto _ : state) {
    ServedProgram program;
    const Project project = new_project(program);
    place(file, project.output / "Hydrographs.csv");
    const double start = program.peak_mib();
    const auto begun = std::chrono::steady_clock::now();
    std::vector<std::future<ClientAnswer>> pending;
    const auto asked = state.range(0) == 3   ? std::vector<int>{0, 1, 2}
                       : state.range(0) == 4 ? std::vector<int>{2, 2, 2}
                                             : std::vector<int>{static_cast<int>(state.range(0))};
    for (int route : asked)
      pending.push_back(std::async(std::launch::async, [&, route] { return hourly_route(program, project.id, route); }));
    int worst = 0;
    for (auto& p : pending) worst = std::max(worst, p.get().status);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
    if (worst != 200) state.SkipWithError(("a request answered " + std::to_string(worst)).c_str());
    report(state, program, start, size);
    state.counters["goal_MB"] = 1.25 * static_cast<double>(size) / (1 << 20) + 200;
  }
}
BENCHMARK(BM_HourlyOutput)->ArgName("route")->DenseRange(0, 4)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// range(0): the report's format, "pdf" (0), "docx" (1), "pptx" (2) or "markdown" (3): a
// technical report of every section on the hourly output, with the same goal as the routes'.
void BM_HourlyReport(benchmark::State& state) {
  static constexpr std::array<std::string_view, 4> kFormats{"pdf", "docx", "pptx", "markdown"};
  const fs::path& file = hourly_output();
  const std::uint64_t size = fs::file_size(file);
  const std::string_view format = kFormats[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    ServedProgram program(std::vector<std::pair<std::string, std::string>>{{"TOLVANE_LOG", "error"}});
    const Project project = new_project(program);
    place(file, project.output / "Hydrographs.csv");
    const double start = program.peak_mib();
    const auto begun = std::chrono::steady_clock::now();
    const auto answer = program.request(
        "POST", "/api/reporting/generate",
        fmt::format(R"({{"project_id":"{}","format":"{}","report_type":"technical"}})", project.id, format));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
    if (answer.status != 200) state.SkipWithError(("the report answered " + std::to_string(answer.status)).c_str());
    report(state, program, start, size);
    state.counters["goal_MB"] = 1.25 * static_cast<double>(size) / (1 << 20) + 200;
  }
}
BENCHMARK(BM_HourlyReport)->ArgName("format")->DenseRange(0, 3)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A results route by number.
ClientAnswer results_route(const ServedProgram& program, const std::string& id, int route) {
  const std::string results = "/api/results/" + id;
  const std::string body = R"({"project_id":")" + id + "\"}";
  switch (route) {
    case 0: return program.request("GET", results + "/hydrographs");
    case 1: return program.request("GET", results + "/metrics");
    case 2: return program.request("GET", results + "/flow-duration");
    case 3: return program.request("GET", results + "/residuals");
    case 4: return program.request("GET", results + "/monthly-bias");
    case 5: return program.request("GET", results + "/series-catalog");
    case 6: return program.request("GET", "/api/projects/" + id + "/analysis-series");
    case 7: return program.request("GET", results + "/water-balance");
    case 8: return program.request("GET", results + "/integrity");
    case 9: return program.request("GET", results + "/diagnostics");
    case 10: return program.request("POST", "/api/diagnostics/diagnose", body);
    case 11: return program.request("POST", "/api/reporting/generate", R"({"project_id":")" + id + R"(","format":"pdf"})");
    default: return {};
  }
}
constexpr int kRoutes = 12;

// The output of the case: Hydrographs.csv all NUL bytes (0), a table's first lines before
// them (1), or a small Hydrographs.csv beside a Diagnostics.csv of NUL bytes (2).
fs::path nul_output(const fs::path& output, std::int64_t form) {
  const std::string first_lines = header() + "0,1920-01-01,00:00:00,0.000,1,2\n";
  std::ofstream hydrographs(output / "Hydrographs.csv", std::ios::binary);
  if (form == 0) return output / "Hydrographs.csv";
  hydrographs << first_lines;
  if (form == 1) return output / "Hydrographs.csv";
  hydrographs << "1,1920-01-01,01:00:00,0.000,3,4\n";
  std::ofstream(output / "Diagnostics.csv", std::ios::binary) << "observed data series,filename,DIAG_NASH_SUTCLIFFE,\n";
  return output / "Diagnostics.csv";
}

// range(0): the route; range(1): the form of the output (nul_output).
void BM_NulOutputRoute(benchmark::State& state) {
  for (auto _ : state) {
    // The report logs a warning for each section it leaves out, and the served program's
    // output is closed once it serves.
    ServedProgram program(std::vector<std::pair<std::string, std::string>>{{"TOLVANE_LOG", "error"}});
    const Project project = new_project(program);
    fs::resize_file(nul_output(project.output, state.range(1)), kNulFile);
    const double start = program.peak_mib();
    const auto begun = std::chrono::steady_clock::now();
    ClientAnswer answer;
    try {
      answer = results_route(program, project.id, static_cast<int>(state.range(0)));
    } catch (const std::exception& e) {
      state.SkipWithError((std::string("no answer: ") + e.what() + (::kill(program.pid(), 0) == 0 ? "" : "; the program ended")).c_str());
      continue;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
    if (answer.status >= 500) state.SkipWithError(("answered " + std::to_string(answer.status)).c_str());
    state.counters["status"] = answer.status;
    report(state, program, start, kNulFile);
  }
}
BENCHMARK(BM_NulOutputRoute)
    ->ArgNames({"route", "form"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, kRoutes - 1, 1), {0, 1, 2}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove(fs::temp_directory_path() / fmt::format("tolvane-bench-hourly-{}.csv", ::getpid()), ec);
  return 0;
}
