/*
 * Carries one run from request to exit code: it opens the error log, reads the model, prints the
 * console text, simulates, and writes the output files row by row. run_model reads the
 * environment's switches once and passes them down, while a RunningMarker on its stack stands for
 * the live process. The whole simulation is computed before the first row is written, so the
 * delay, hold and crash switches act on the writing loop and not on the calculation. The chosen
 * exit code applies to each ordinary return, failed runs included.
 */
#include "run.hpp"

#include "console.hpp"
#include "model.hpp"
#include "outputs.hpp"
#include "simulation.hpp"
#include "text.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

namespace stand_in {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kShortRule = "======================================================";

// An unset variable and an empty one both come back as empty text, so no switch can tell them
// apart.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Unset, unreadable, negative and huge values all give 0. The upper bound is checked before the
// cast, which must not meet a double that a 64-bit long cannot hold; fractions are cut, so "2.9"
// gives 2.
long env_number(const char* name) {
  auto v = number(env(name));
  return v && *v >= 0 && *v < 1e12 ? static_cast<long>(*v) : 0;
}

// A share of precipitation between 0 and 1; anything else is none.
double runoff_fraction(const std::string& text) {
  auto v = number(text);
  return v && *v > 0 && *v <= 1 ? *v : 0;
}

// The switches tests set in the environment.
struct Switches {
  std::chrono::milliseconds delay{env_number("STAND_IN_RAVEN_DELAY_MS")};
  bool crash = env("STAND_IN_RAVEN_CRASH") == "1";
  // Only the low eight bits are kept, as in a process's exit status: 256 gives 0 and 257 gives 1.
  int exit_code = static_cast<int>(env_number("STAND_IN_RAVEN_EXIT_CODE") & 0xff);
  std::string grandchild_pid_file = env("STAND_IN_RAVEN_GRANDCHILD_PID");
  std::string running_dir = env("STAND_IN_RAVEN_RUNNING_DIR");
  long large = env_number("STAND_IN_RAVEN_LARGE");
  std::string copy_output = env("STAND_IN_RAVEN_COPY_OUTPUT");
  std::string hold_until = env("STAND_IN_RAVEN_HOLD_UNTIL");
  std::string hold_at = env("STAND_IN_RAVEN_HOLD_AT");  // a progress line's date; the first where empty
  double runoff = runoff_fraction(env("STAND_IN_RAVEN_RUNOFF"));
};

// Puts the files of a folder of real Raven output over what the simulation wrote, so that
// a run ends with exactly the output Raven wrote for a model.
void copy_output_files(const std::string& from, const fs::path& output_dir) {
  // Failures to open the folder or to copy a file land in ec and are not reported, so a missing
  // folder copies nothing. Subfolders are not entered, and simulation files without a namesake in
  // the folder stay as they are.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(from, ec))
    if (e.is_regular_file()) fs::copy_file(e.path(), output_dir / e.path().filename(), fs::copy_options::overwrite_existing, ec);
}

// <dir>/<pid> exists while this process runs, so tests can count live runs from outside.
class RunningMarker {
 public:
  // With no folder given, path_ stays empty and remove has nothing to do.
  explicit RunningMarker(const std::string& dir) {
    if (dir.empty()) return;
    path_ = fs::path(dir) / std::to_string(::getpid());
    std::ofstream{path_};
  }
  ~RunningMarker() { remove(); }
  // A copy would delete the file at the end of its own life, while the process still runs.
  RunningMarker(const RunningMarker&) = delete;
  RunningMarker& operator=(const RunningMarker&) = delete;
  // Also called by hand before a crash, because a process killed by a signal runs no destructors.
  // Clearing path_ makes a second call do nothing.
  void remove() {
    std::error_code ec;
    if (!path_.empty()) fs::remove(path_, ec);
    path_.clear();
  }

 private:
  fs::path path_;
};

// A grandchild that keeps our standard output and error open for a minute.
void leave_grandchild(const std::string& pid_file) {
  // Text buffered so far goes out before the fork, so the child starts with empty buffers.
  std::cout.flush();
  std::cerr.flush();
  pid_t pid = ::fork();
  if (pid == 0) {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    // Leaves without unwinding, so the child neither goes on with the run nor deletes the parent's
    // marker file through its copy of the RunningMarker.
    std::_Exit(0);
  }
  // Only the parent sees a positive pid; a failed fork gives -1 and writes no file.
  if (pid > 0) std::ofstream(pid_file) << pid << "\n";
}

// Ends the process by a real signal, so that whoever waits for it sees a crash and not an exit
// code. The flush and the marker's removal must come first, since nothing is unwound afterwards.
[[noreturn]] void crash(RunningMarker& marker) {
  std::cout.flush();
  marker.remove();
  std::signal(SIGSEGV, SIG_DFL);  // die by the signal even under a sanitizer's handler
  std::raise(SIGSEGV);
  // Reached only if the signal did not end the process, for instance because it is blocked. 139 is
  // 128 + 11, the shell's code for death by SIGSEGV.
  std::_Exit(139);
}

// Resolves "." and ".." by text alone, so the folder need not exist. In /work, an empty name
// becomes "/work/." and then "/work/", which already has its slash, while "out" becomes
// "/work/out" and gets one.
std::string folder_text(const std::string& dir) {
  std::string text = fs::absolute(dir.empty() ? "." : dir).lexically_normal().string();
  return text.ends_with('/') ? text : text + "/";
}

void print_summary(const Model& model, const std::string& output_folder) {
  const double duration = in_days(model.step * model.steps);
  std::cout << kShortRule << "\n"
            << "Initializing Model...\n"
               "  Generating Gauge Interpolation Weights...\n"
               "  Calculating basin & watershed areas...\n"
               "  Calculating routing network topology...\n"
               "  Initializing Basins, calculating watershed area, setting initial flow conditions...\n"
               "  Calculating initial system water storage...\n"
               "==MODEL SUMMARY=======================================\n"
            << "       Model Run: " << model.run_name << "\n"
            << "      Start time: " << date_text(model.start) << "\n"
            << "        End time: " << date_text(model.end()) << " (duration=" << format(duration) << " days)\n"
            << "    rvi filename: " << model.rvi.string() << "\n"
            << "Output Directory: " << output_folder << "\n"
            << "     # SubBasins: " << model.subbasins.size() << " (0 reservoirs) (0 disabled)\n"
            << "          # HRUs: " << model.hru_count << " (0 disabled)\n"
            << "        # Gauges: " << model.gauge_count << "\n"
            << "        Duration: " << format(duration) << " d\n"
            << "       Time step: " << format(in_days(model.step)) << " d (" << format(in_days(model.step) * 1440.0)
            << " min)\n"
            << "  Watershed Area: " << format(model.area_km2) << " km2 (simulated) of " << format(model.area_km2)
            << " km2\n"
            << kShortRule << "\n\n\n"
            << kShortRule << "\n"
            << "Simulation Start...\n";
}

// Raven prints the date at the start and whenever a new month begins.
bool progress_row(const Simulation& sim, std::size_t k) {
  // Testing k == 0 first keeps times[k - 1] from being read before the start. Daily rows from
  // January 30 give a line at row 0 and at row 2, February 1.
  return k == 0 || month_of(sim.times[k]) != month_of(sim.times[k - 1]);
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// At a progress row the order is print, flush, crash, delay, hold, and only then the row itself.
// Files flushed there therefore reach up to the row before the printed date.
void simulate_and_write(const Model& model, const fs::path& output_dir, const Switches& switches,
                        RunningMarker& marker) {
  const Simulation sim = simulate(model, switches.runoff);
  Outputs outputs(model, sim, output_dir);
  outputs.begin();
  for (long i = 1; i <= switches.large; ++i) std::cout << "  stand-in output line " << i << " of " << switches.large << "\n";

  std::size_t progress_lines = 0, printed = 0;
  // Without a chosen date the first progress line holds; otherwise holding starts at the line
  // whose printed date matches exactly. It is not switched off again, but once the awaited file
  // exists the later checks pass at once.
  bool holding = !switches.hold_until.empty() && switches.hold_at.empty();
  for (std::size_t k = 0; k < sim.times.size(); ++k) progress_lines += progress_row(sim, k);
  // The lines are counted beforehand so that the crash can fall midway: with 5 lines it comes at
  // the 2nd, with a single line at that one.
  const std::size_t crash_after = std::max<std::size_t>(1, progress_lines / 2);
  for (std::size_t k = 0; k < sim.times.size(); ++k) {
    if (progress_row(sim, k)) {
      const std::string date = date_text(sim.times[k]);
      // Flushed with endl so that a reader on a pipe has the date before any delay or hold begins.
      std::cout << date << std::endl;
      if (!switches.hold_until.empty() && date == switches.hold_at) holding = true;
      outputs.flush();
      if (switches.crash && ++printed == crash_after) crash(marker);
      std::this_thread::sleep_for(switches.delay);
      // Held after the first line (or the chosen one) until the test says go: a run that is
      // surely running, at a known point, with its model read. "<file>.waiting" tells so.
      if (std::error_code ec; holding && !fs::exists(switches.hold_until, ec))
        std::ofstream(switches.hold_until + ".waiting", std::ios::app);
      // Looks every 10 ms, with no time limit; a lookup that fails counts as the file not being
      // there.
      for (std::error_code ec; holding && !fs::exists(switches.hold_until, ec);)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    outputs.row(k);
  }
  outputs.finish();
}

}  // namespace

int run_model(const RunRequest& request) {
  const auto started = std::chrono::steady_clock::now();
  const Switches switches;
  RunningMarker marker(switches.running_dir);
  // Forked before the log and the output files are opened, so the child holds none of them open.
  if (!switches.grandchild_pid_file.empty()) leave_grandchild(switches.grandchild_pid_file);

  const fs::path output_dir = request.output_dir.empty() ? fs::path(".") : fs::path(request.output_dir);
  std::error_code ec;
  // A failure is not handled here; it shows when the error log cannot be opened in the folder.
  fs::create_directory(output_dir, ec);  // only the last level, as Raven does
  print_banner();
  auto log = ErrorLog::open(output_dir / "Raven_errors.txt");
  if (!log) {
    early_exit("Unable to open Raven_errors.txt. Bad output directory specified?");
    return switches.exit_code;
  }

  std::string stem = request.model_stem;
  // Both "basin" and "basin.rvi" lead to basin.rvi. Plain text is appended instead of replacing an
  // extension, so "basin.v2" becomes basin.v2.rvi and keeps its own dot.
  if (stem.ends_with(".rvi")) stem.resize(stem.size() - 4);
  const fs::path rvi = stem + ".rvi";
  if (!fs::is_regular_file(rvi, ec)) {
    std::cout << "Cannot find file " << fs::absolute(rvi).lexically_normal().string() << "\n";
    early_exit("Cannot find or read .rvi file");
    return switches.exit_code;
  }

  Model model;
  try {
    model = read_model(rvi, *log);
  } catch (const InputError& e) {
    log->error(e.message);
    exit_gracefully_bad_input(e.message);
    return switches.exit_code;
  }
  for (const auto& m : model.metrics)
    if (!known_metric(m)) log->warning("ParseMainInputFile: unrecognized evaluation metric " + m + " (ignored)");
  if (model.silent) {
    // Flushed first, because a stream in the bad state ignores later flushes as well as later
    // text.
    std::cout.flush();
    std::cout.setstate(std::ios::badbit);  // writes nothing from here on
  }

  const std::string output_folder = folder_text(request.output_dir);
  print_summary(model, output_folder);
  const double parsing = seconds_since(started);
  simulate_and_write(model, output_dir, switches, marker);
  // The Outputs object ended with simulate_and_write, so nothing of the simulation can be written
  // over the copied files.
  if (!switches.copy_output.empty()) copy_output_files(switches.copy_output, output_dir);

  std::cout << kShortRule << "\n"
            << "...Raven Simulation Complete: " << model.run_name << "\n"
            << "    Parsing & initialization: " << format(parsing) << " seconds elapsed . \n"
            << "                  Simulation: " << format(seconds_since(started) - parsing) << " seconds elapsed . \n"
            << "  Output written to " << output_folder << "\n"
            << kShortRule << "\n";
  log->complete();
  exit_gracefully_success();
  return switches.exit_code;
}

}  // namespace stand_in
