// The memory each road that reads a model's parameters takes when the Salmon model's .rvp
// ends by redirecting to a sparse file of 2 GB: the program itself over loopback, one
// fresh program per road, its peak resident memory (VmHWM) read once the answer has come.
#include "served_program.hpp"

#include "support/paths.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tolvane::bench::ClientAnswer;
using tolvane::bench::ServedProgram;

// The shift is done in 64 bits because 2 << 30 is 2,147,483,648, one more than a 32-bit int can
// hold.
constexpr std::uint64_t kBigFile = std::uint64_t{2} << 30;

// A copy of the Salmon model in `root`, its .rvp redirecting to the large file, opened as a
// project; answers its id.
std::string large_parameters(const ServedProgram& program, const fs::path& root) {
  // Whatever an earlier call left under this name goes first, so the redirect line below is
  // appended to a clean copy once and not twice.
  const fs::path model = root / "salmon";
  fs::remove_all(model);
  fs::copy(*tolvane::testing::fixtures_dir() / "raven-models" / "Salmon_HBV", model, fs::copy_options::recursive);
  // Copied files keep the permissions of the fixtures, which may be read-only; without owner write
  // the append below would fail.
  for (const auto& entry : fs::directory_iterator(model))
    fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
  // The leading newline keeps the command on a line of its own even if the file does not end with
  // one. The temporary stream closes at the end of the statement, so the text is on disk before
  // the project is opened.
  std::ofstream(model / "raven-hbv-salmon.rvp", std::ios::app | std::ios::binary) << "\n:RedirectToFile big.rvp\n";
  // Only the short head is really written; ftruncate then stretches the file to its full size with
  // a hole that reads as zero bytes and takes almost no disk space. The descriptor is closed
  // before the check that may throw, so a failure does not leak it.
  const int fd = ::open((model / "big.rvp").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const std::string head = "# parameters of many classes\n";
  const bool written = fd >= 0 && ::pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
                       ::ftruncate(fd, static_cast<off_t>(kBigFile)) == 0;
  if (fd >= 0) ::close(fd);
  if (!written) throw std::runtime_error("the large file could not be written");
  const auto opened = program.request("POST", "/api/projects/open-folder", R"({"path":")" + model.string() + "\"}");
  if (opened.status != 201) throw std::runtime_error("project not opened: " + opened.body);
  return std::string(opened.json().at("id").as_string());
}

// Unscoped, so that the values pass as benchmark arguments and DenseRange can run from the first
// to the last. A new road belongs between List and ListThreeAtOnce and needs its own case in
// take_road.
enum Road : int { List, ScenarioApply, CalibrationStart, SensitivityStart, RunStart, ListThreeAtOnce };

ClientAnswer take_road(const ServedProgram& program, Road road, const std::string& id) {
  const std::string one = R"({"project_id":")" + id + R"(","parameters":[{"name":"MELT_FACTOR","lower":1,"upper":10}]})";
  switch (road) {
    case List:
      return program.request("GET", "/api/calibration/projects/" + id + "/parameters");
    // Takes two requests: if the creation is refused, its answer is returned and nothing is
    // applied.
    case ScenarioApply: {
      const auto created = program.request(
          "POST", "/api/scenarios/create",
          R"({"name":"Melt","scenario_type":"parameters","base_project_id":")" + id +
              R"(","parameters":{"parameter_changes":{"MELT_FACTOR":1.1},"parameter_mode":"multiplier"}})");
      if (created.status != 200) return created;
      return program.request("POST", "/api/scenarios/" + std::string(created.json().at("id").as_string()) + "/apply");
    }
    case CalibrationStart:
      return program.request("POST", "/api/calibration/start", one);
    case SensitivityStart:
      return program.request("POST", "/api/calibration/sensitivity", one);
    case RunStart:
      return program.request("POST", "/api/execution", R"({"project_id":")" + id + "\"}");
    // The answers are sized before the threads start, so each thread writes to its own element,
    // which never moves, and no lock is needed. The joins come before the last one is read.
    case ListThreeAtOnce: {
      std::vector<std::thread> threads;
      std::vector<ClientAnswer> answers(3);
      for (auto& answer : answers) threads.emplace_back([&] { answer = take_road(program, List, id); });
      for (auto& t : threads) t.join();
      return answers.back();
    }
  }
  return {};
}

void BM_LargeParameterFileRoad(benchmark::State& state) {
  // Must come before large_parameters, which dereferences the fixtures path unchecked.
  if (!tolvane::testing::fixtures_dir()) return state.SkipWithError("shared fixtures not found");
  const auto road = static_cast<Road>(state.range(0));
  for (auto _ : state) {
    // Peak memory only ever rises within a process, so a program used for two roads would show the
    // larger peak for both.
    ServedProgram program(std::vector<std::pair<std::string, std::string>>{
        {"RAVEN_EXECUTABLE", TOLVANE_STAND_IN_RAVEN}, {"TOLVANE_LOG", "error"}});
    tolvane::testing::TempDir models;
    const std::string id = large_parameters(program, models.path());
    // Read after the project is opened, so the difference between the two counters is what the
    // road adds to the peak of starting and opening.
    const double before = program.peak_mib();
    const auto begun = std::chrono::steady_clock::now();
    const ClientAnswer answer = take_road(program, road, id);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
    // Only a server error fails the case; a refusal in the 400s is a valid outcome and shows in
    // the status counter.
    if (answer.status >= 500) state.SkipWithError(("answered " + std::to_string(answer.status)).c_str());
    state.counters["peak_MiB"] = program.peak_mib();
    state.counters["start_MiB"] = before;
    state.counters["status"] = answer.status;
  }
}
BENCHMARK(BM_LargeParameterFileRoad)
    ->ArgName("road")
    ->DenseRange(List, ListThreeAtOnce)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
