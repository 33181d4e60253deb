// Scenario batches through the real server and the stand-in Raven.
//
// BM_BatchOverhead: 50 jobs at max_concurrent 1 of a one-change scenario (one .rvp value) on
// a copy of the shared Salmon HBV model; the stand-in runs the model and leaves Raven's own
// output of it (STAND_IN_RAVEN_COPY_OUTPUT). Reported: the orchestration overhead per job,
// the batch's wall time (its start to its end, as the batch records them) less the child's
// own spans (STAND_IN_RAVEN_TIMES): the scratch copy, the modifications, the record and
// batch-file writes, the output copy and the input comparison, and the start of the child
// (exec, loading, reaping). Target: at most 30 ms, about 5 % of the 0.6 s a real Raven 4.12
// run of that model takes. Beside it: what a bare start of the same child costs beyond its
// own span (bare_start_ms), the rest (beyond_bare_start_ms), and where the overhead falls
// (inside the jobs or between them). Record and batch-file writes are flushed to disk, so on
// a busy disk their fsync shows here; TMPDIR on a tmpfs leaves it out. On a loaded machine
// the wall time also holds waits for a core: server_cpu_ms_per_job is what the program
// itself spent per job (getrusage of this process, which the children's time is not part
// of).
//
// BM_BatchThroughput/1 and /4: 16 jobs of a stand-in run of 500 ms (a five-day model, 250 ms
// after each of its two progress lines) at max_concurrent 1 and 4; jobs per second, and at 4
// the ratio to 1 (target at least 3.6). While the batch at 4 runs, a client reads the batch
// over and over: the 99th percentile of GET /api/scenarios/batch/{id} (target at most 20 ms).
#include "child_time.hpp"
#include "server_bench_support.hpp"
#include "support/paths.hpp"
#include "support/test_server.hpp"

#include "core/json.hpp"
#include "core/time.hpp"
#include "services/scenarios/scenario_hub.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace tolvane;
using Clock = std::chrono::steady_clock;

using bench::script;
using bench::str;
using bench::write_text;

// A stand-in that notes its own span only when it runs a model, not when it is probed.
std::string stand_in(const fs::path& dir, const std::string& name, const std::string& switches, const fs::path& times) {
  return script(dir / name, "export " + switches + "; if [ \"$2\" = -o ]; then export STAND_IN_RAVEN_TIMES='" +
                                times.string() + "'; fi\nexec '" + TOLVANE_STAND_IN_RAVEN + "' \"$@\"");
}

double child_seconds_in(const fs::path& times) {
  std::ifstream in(times);
  double total = 0;
  for (long long b, e; in >> b >> e;) total += static_cast<double>(e - b) * 1e-9;
  return total;
}

class Bench {
 public:
  Bench() : server_(std::make_unique<testing::TestServer>()) {}

  std::string open_folder(const fs::path& folder) const {
    auto r = server_->post_json("/api/projects/open-folder", json::write_compact(boost::json::object{{"path", folder.string()}}));
    return r.status == 201 ? str(r.json(), "id") : "";
  }
  void use_raven(const std::string& path) const {
    server_->put_json("/api/settings/raven", json::write_compact(boost::json::object{{"executable_path", path}}));
  }
  std::string scenario(const std::string& project, const std::string& type, const std::string& parameters) const {
    boost::json::object body{{"name", "One change"}, {"scenario_type", type}, {"parameters", json::parse(parameters)},
                             {"base_project_id", project}};
    auto r = server_->post_json("/api/scenarios/create", json::write_compact(body));
    return r.status == 200 ? str(r.json(), "id") : "";
  }
  std::string start(const std::vector<std::string>& scenario_ids, int max_concurrent) const {
    boost::json::array ids;
    for (const auto& id : scenario_ids) ids.emplace_back(id);
    auto r = server_->post_json("/api/scenarios/batch/create",
                                json::write_compact(boost::json::object{
                                    {"name", "Bench"}, {"scenario_ids", ids}, {"max_concurrent", max_concurrent}}));
    return r.status == 200 ? str(r.json(), "batch_id") : "";
  }
  bool live(const std::string& batch_id) const { return server_->state().scenarios->is_live(batch_id); }
  // The ended batch's view.
  boost::json::object wait_end(const std::string& batch_id) const {
    while (live(batch_id)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return server_->get("/api/scenarios/batch/" + batch_id).json().as_object();
  }
  const testing::TestServer& server() const { return *server_; }

 private:
  std::unique_ptr<testing::TestServer> server_;
};

// Seconds from the batch's start to its end, as the batch file records them.
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double batch_seconds(const boost::json::object& view) {
  auto start = timefmt::parse(str(view, "start_time")), end = timefmt::parse(str(view, "end_time"));
  return std::chrono::duration<double>(*end - *start).count();
}

std::size_t completed(const boost::json::object& view) { return view.at("completed_jobs").to_number<std::size_t>(); }

void BM_BatchOverhead(benchmark::State& state) {
  const auto fixtures = testing::fixtures_dir();
  if (!fixtures) {
    state.SkipWithError("shared fixtures not found beside the checkout (../shared/fixtures)");
    return;
  }
  testing::TempDir tmp;
  Bench bench;
  const fs::path model = tmp.path() / "salmon";
  fs::copy(*fixtures / "raven-models" / "Salmon_HBV", model, fs::copy_options::recursive);
  for (const auto& e : fs::recursive_directory_iterator(model))
    fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
  const std::string project = bench.open_folder(model);
  const fs::path times = tmp.path() / "times";
  bench.use_raven(stand_in(tmp.path(), "raven-copies",
                           "STAND_IN_RAVEN_COPY_OUTPUT='" + (*fixtures / "raven-output" / "Salmon_HBV").string() + "'",
                           times));
  const std::string id = bench.scenario(project, "parameters", R"({"parameter_values": {"RAINSNOW_TEMP": 0.5}})");
  // The same child started and reaped directly: what a bare start costs beyond its own span.
  constexpr int kBareRuns = 5;
  const std::string exe = (tmp.path() / "raven-copies").string();
  const double bare = bench::child_seconds_per_run(exe, "raven-hbv-salmon", model, tmp.path() / "bare-output", kBareRuns);
  const double bare_start = bare - child_seconds_in(times) / kBareRuns;
  constexpr int kJobs = 50;
  for (auto _ : state) {
    fs::remove(times);
    const double cpu_before = process_cpu_seconds();
    const auto view = bench.wait_end(bench.start(std::vector<std::string>(kJobs, id), 1));
    state.counters["server_cpu_ms_per_job"] = (process_cpu_seconds() - cpu_before) / kJobs * 1000.0;
    const double wall = batch_seconds(view), child = child_seconds_in(times);
    state.SetIterationTime(wall);
    state.counters["completed"] = static_cast<double>(completed(view));
    state.counters["overhead_ms_per_job"] = (wall - child) / kJobs * 1000.0;
    state.counters["child_ms_per_job"] = child / kJobs * 1000.0;
    // Where it goes: inside the jobs (start to end, less the child), and between them.
    double in_jobs = 0, between = 0;
    std::optional<timefmt::TimePoint> last_end;
    for (const auto& j : view.at("jobs").as_array()) {
      in_jobs += j.at("duration_seconds").to_number<double>();
      const auto start = timefmt::parse(str(j, "start_time"));
      if (last_end) between += std::chrono::duration<double>(*start - *last_end).count();
      last_end = timefmt::parse(str(j, "end_time"));
    }
    state.counters["in_job_ms_per_job"] = (in_jobs - child) / kJobs * 1000.0;
    state.counters["between_jobs_ms"] = between / (kJobs - 1) * 1000.0;
    state.counters["bare_start_ms"] = bare_start * 1000.0;
    state.counters["beyond_bare_start_ms"] = ((wall - child) / kJobs - bare_start) * 1000.0;
  }
}
BENCHMARK(BM_BatchOverhead)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A five-day model of one gauge; the stand-in prints two progress lines for it.
fs::path small_model(const fs::path& dir) {
  write_text(dir / "model.rvi", ":StartDate 2000-01-30 00:00:00\n:Duration 5\n:TimeStep 1.0\n");
  write_text(dir / "model.rvh",
             ":SubBasins\n  :Attributes NAME DOWNSTREAM_ID PROFILE REACH_LENGTH GAUGED\n"
             "  :Units none none none km none\n  1, upper, -1, NONE, _AUTO, 1\n:EndSubBasins\n");
  write_text(dir / "model.rvp", "# no parameters\n");
  write_text(dir / "model.rvc", "");
  write_text(dir / "model.rvt", ":Gauge Home\n  :Latitude 45.0\n  :Elevation 300\n  :RedirectToFile forcing/home.rvt\n:EndGauge\n");
  write_text(dir / "forcing" / "home.rvt",
             ":MultiData\n  2000-01-30 00:00:00 1.0 5\n  :Parameters TEMP_MAX TEMP_MIN PRECIP\n  :Units C C mm/d\n"
             "  1.5 -3.0 1.0\n  2.0 -1.0 4.0\n  -1.0 -6.5 1.0\n  0.5 -4.0 2.0\n  3.0 -2.0 10\n:EndMultiData\n");
  return dir;
}

double g_jobs_per_second_at_one = 0;

void BM_BatchThroughput(benchmark::State& state) {
  const int places = static_cast<int>(state.range(0));
  testing::TempDir tmp;
  Bench bench;
  const std::string project = bench.open_folder(small_model(tmp.path() / "small"));
  const fs::path times = tmp.path() / "times";
  bench.use_raven(stand_in(tmp.path(), "raven-500ms", "STAND_IN_RAVEN_DELAY_MS=250", times));
  // One scenario per job: two jobs of one scenario never run at once.
  constexpr int kJobs = 16;
  std::vector<std::string> ids;
  for (int i = 0; i < kJobs; ++i)
    ids.push_back(bench.scenario(project, "climate_change", "{\"temperature_delta\": " + std::to_string(i + 1) + "}"));
  for (auto _ : state) {
    fs::remove(times);
    const std::string batch_id = bench.start(ids, places);
    // A client that reads the batch as the interface polls it, only faster.
    std::vector<double> reads_ms;
    std::atomic<bool> reading{places > 1};
    std::thread reader([&] {
      while (reading) {
        const auto begun = Clock::now();
        bench.server().get("/api/scenarios/batch/" + batch_id);
        reads_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begun).count());
      }
    });
    const auto view = bench.wait_end(batch_id);
    reading = false;
    reader.join();
    const double wall = batch_seconds(view);
    state.SetIterationTime(wall);
    const double rate = kJobs / wall;
    state.counters["completed"] = static_cast<double>(completed(view));
    state.counters["jobs_per_s"] = rate;
    state.counters["child_ms_per_job"] = child_seconds_in(times) / kJobs * 1000.0;
    if (places == 1) g_jobs_per_second_at_one = rate;
    else if (g_jobs_per_second_at_one > 0) state.counters["ratio_to_1"] = rate / g_jobs_per_second_at_one;
    if (!reads_ms.empty()) {
      std::sort(reads_ms.begin(), reads_ms.end());
      state.counters["reads"] = static_cast<double>(reads_ms.size());
      state.counters["read_p50_ms"] = reads_ms[reads_ms.size() / 2];
      state.counters["read_p99_ms"] = reads_ms[std::min(reads_ms.size() - 1, reads_ms.size() * 99 / 100)];
    }
  }
}
BENCHMARK(BM_BatchThroughput)->Arg(1)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
