// The memory each road that reads a model's files takes when the .rvt redirects to a sparse
// file of 2 GB: the program itself over loopback, one fresh program per road, its peak
// resident memory (VmHWM) read once the answer has come. The last road is a climate change
// whose values lie at the large file's end, so that all 2 GB of it are written anew.
#include "served_program.hpp"

#include "core/atomic_write.hpp"
#include "support/paths.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tolvane::bench::ClientAnswer;
using tolvane::bench::ServedProgram;

// Typed as 64 bits before the shift because 2 << 30 is 2,147,483,648, one more than a 32-bit int
// can hold.
constexpr std::uint64_t kBigFile = std::uint64_t{2} << 30;

// The end of the large file: observations, or a temperature series that a climate change
// rewrites, so that the whole file is written anew.
constexpr std::string_view kObservationsTail = "\n:ObservationData HYDROGRAPH 1 m3/s\n";
// The leading newline ends the run of NUL bytes before it, so that :Data starts a line of its own.
// The 3 after the time step is the count of values that follow, so change both together.
constexpr std::string_view kForcingTail = "\n:Data TEMP_AVE C\n2020-01-01 00:00:00 1.0 3\n1.0\n2.0\n3.0\n:EndData\n";

// A project whose .rvt names a gauge with a short series and redirects to a 2 GB file that
// holds a line at its start and `tail` at its end; answers the project's id.
std::string large_model(const ServedProgram& program, std::string_view tail = kObservationsTail) {
  const auto created = program.request("POST", "/api/projects", R"({"name":"Big","model_type":"custom"})");
  if (created.status != 201) throw std::runtime_error("project not created: " + created.body);
  const auto doc = created.json();
  const fs::path model = fs::path(std::string(doc.at("workspace_path").as_string())) / "input";
  fs::create_directories(model);
  tolvane::files::atomic_write(model / "model.rvi", ":StartDate 2020-01-01 00:00:00\n:Duration 3\n:TimeStep 1.0\n");
  tolvane::files::atomic_write(model / "model.rvh",
                               ":SubBasins\n  :Attributes NAME DOWNSTREAM_ID PROFILE REACH_LENGTH GAUGED\n"
                               "  :Units none none none km none\n  1, upper, -1, NONE, _AUTO, 1\n:EndSubBasins\n");
  tolvane::files::atomic_write(model / "model.rvt",
                               ":Gauge Home\n  :Latitude 45.0\n  :Elevation 300\n  :Data TEMP_AVE C\n"
                               "    2020-01-01 00:00:00 1.0 3\n    1.0\n    2.0\n    3.0\n  :EndData\n:EndGauge\n"
                               ":RedirectToFile big.rvt\n");
  // Only the two ends are written. With the 36 bytes of kObservationsTail the second write starts
  // at 2,147,483,612, which makes the file exactly kBigFile long. The gap reads as NUL bytes and
  // takes hardly any disk where the file system supports holes. A short write counts as a failure.
  const int fd = ::open((model / "big.rvt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const std::string head = "# forcing of many years\n";
  const bool written = fd >= 0 && ::pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
                       ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(kBigFile - tail.size())) ==
                           static_cast<ssize_t>(tail.size());
  // Closed before the throw below, so a failed write does not leak the descriptor.
  if (fd >= 0) ::close(fd);
  if (!written) throw std::runtime_error("the large file could not be written");
  return std::string(doc.at("id").as_string());
}

// These are fragments of a JSON object, without outer braces or commas at either end, because
// scenario() puts them between "name" and "base_project_id" and adds the commas itself.
constexpr std::string_view kWaterUse = R"("scenario_type":"water_use","parameters":{"withdrawals":[{"subbasin":"1","value":2.5}]})";
constexpr std::string_view kClimate = R"("scenario_type":"climate_change","parameters":{"temperature_delta":1})";

std::string scenario(const ServedProgram& program, const std::string& project, std::string_view kind = kWaterUse) {
  const auto r = program.request("POST", "/api/scenarios/create",
                                 R"({"name":"S",)" + std::string(kind) + R"(,"base_project_id":")" + project + "\"}");
  if (r.status != 200) throw std::runtime_error("scenario not created: " + r.body);
  return std::string(r.json().at("id").as_string());
}

// A refused creation is returned as it came, so the caller sees its status. Otherwise the batch is
// polled up to 6000 times, 20 ms apart, which is at least two minutes of waiting. The final
// request fetches the answer to return, and after a timeout that answer may still say "running".
ClientAnswer batch_to_its_end(const ServedProgram& program, const std::string& scenario_id) {
  const auto r = program.request("POST", "/api/scenarios/batch/create",
                                 R"({"name":"One","scenario_ids":[")" + scenario_id + "\"]}");
  if (r.status != 200) return r;
  const std::string batch = "/api/scenarios/batch/" + std::string(r.json().at("batch_id").as_string());
  for (int i = 0; i < 6000 && program.request("GET", batch).json().at("status") == "running"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return program.request("GET", batch);
}

// The values are the benchmark's arguments. DenseRange below runs from Validate to ClimateApply,
// so the values must stay contiguous and a road added after ClimateApply needs a new upper end
// there.
enum Road : int { Validate, ReportPreview, RunStart, ScenarioApply, Batch, ThreeAtOnce, ClimateApply };

// The scenario roads create their scenario in here, so the measured time covers that request as
// well as the apply or the batch.
ClientAnswer take_road(const ServedProgram& program, Road road, const std::string& project) {
  const std::string body = R"({"project_id":")" + project + "\"}";
  switch (road) {
    case Validate:
      return program.request("POST", "/api/diagnostics/validate", body);
    case ReportPreview:
      return program.request("POST", "/api/reporting/preview", body);
    case RunStart:
      return program.request("POST", "/api/execution", body);
    case ScenarioApply:
      return program.request("POST", "/api/scenarios/" + scenario(program, project) + "/apply");
    case ClimateApply:
      return program.request("POST", "/api/scenarios/" + scenario(program, project, kClimate) + "/apply");
    case Batch:
      return batch_to_its_end(program, scenario(program, project));
    // std::launch::async starts each request on its own thread; deferred ones would run one after
    // another in get(). The road is captured by value because the loop variable changes. The
    // answer returned is RunStart's, the last one pushed, but only after all three have come.
    case ThreeAtOnce: {
      std::vector<std::future<ClientAnswer>> pending;
      for (Road r : {Validate, ReportPreview, RunStart})
        pending.push_back(std::async(std::launch::async, [&, r] { return take_road(program, r, project); }));
      ClientAnswer last;
      for (auto& p : pending) last = p.get();
      return last;
    }
  }
  return {};
}

// The program is started anew in the loop because VmHWM is a high-water mark that does not fall,
// so an earlier road's peak would hide a smaller one. Start-up and writing the model come before
// the clock starts.
void BM_LargeModelFileRoad(benchmark::State& state) {
  const auto road = static_cast<Road>(state.range(0));
  for (auto _ : state) {
    ServedProgram program(std::vector<std::pair<std::string, std::string>>{{"RAVEN_EXECUTABLE", TOLVANE_STAND_IN_RAVEN}});
    // A climate change needs a temperature series inside the large file, or that file would hold
    // nothing for it to rewrite.
    const std::string project = large_model(program, road == ClimateApply ? kForcingTail : kObservationsTail);
    const double before = program.peak_mib();
    const auto begun = std::chrono::steady_clock::now();
    const ClientAnswer answer = take_road(program, road, project);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
    // Only a 5xx answer fails the benchmark. A refusal such as 422 is still a result, and shows in
    // the status counter.
    if (answer.status >= 500) state.SkipWithError(("answered " + std::to_string(answer.status)).c_str());
    state.counters["peak_MiB"] = program.peak_mib();
    state.counters["start_MiB"] = before;
    state.counters["status"] = answer.status;
    // The body is parsed only on a 200, and files_changed is reported only for roads whose answer
    // holds changed_files.
    const auto doc = answer.status == 200 ? answer.json() : boost::json::value();
    if (const auto* changed = doc.is_object() ? doc.as_object().if_contains("changed_files") : nullptr)
      state.counters["files_changed"] = static_cast<double>(changed->as_array().size());
  }
}
// One iteration is enough for a peak, and each one costs a new program and a new model.
// UseManualTime makes the reported time the one given to SetIterationTime.
BENCHMARK(BM_LargeModelFileRoad)
    ->ArgName("road")
    ->DenseRange(Validate, ClimateApply)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
