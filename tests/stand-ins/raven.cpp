// Stand-in for the Raven engine, so that no test needs the real one. It answers on the
// command line the way Raven 4.12 does: "-v" and "--version" print only the version, no
// arguments print the banner and an early exit, and `<model stem> -o <output dir>` runs the
// model (tests/stand-ins/raven/): it reads the .rvi and the .rvp, .rvh, .rvt and .rvc it
// names, prints Raven's progress lines (a date at the start and at every new month, then
// "...Raven Simulation Complete:"), writes Hydrographs.csv, WatershedStorage.csv,
// Diagnostics.csv, solution.rvc and Raven_errors.txt in Raven's formats, and fails the way
// Raven fails: exit 0, ERROR lines in Raven_errors.txt, "Exiting Gracefully" or "Early
// Gracefully Exit" on standard error. Like Raven it stops on forcing it cannot use (blank
// or no precipitation at the gauges, an unknown :MultiData type) and ignores, with a
// warning, observations of a subbasin the .rvh does not define. The simulated flow and its
// one optimum (MELT_FACTOR 4.0, RAINSNOW_TEMP 1.0) are described in raven/simulation.hpp.
//
// The name it is started under (a link to it, or a copy) picks a deliberate misbehaviour
// for the tests of the identity probe; see behaviour_from_name.
//
// Environment switches (all but the first two act on the run path only):
//   STAND_IN_RAVEN_CALLS=<file>          every start appends one line with its arguments
//   STAND_IN_RAVEN_HELPER_PID=<file>     pid of the helper the "-holds-output" name leaves behind
//   STAND_IN_RAVEN_DELAY_MS=<n>          sleep n ms after each progress line (slow runs)
//   STAND_IN_RAVEN_HOLD_UNTIL=<file>     after the first progress line, wait until <file> exists
//                                        (<file>.waiting is there once it waits)
//   STAND_IN_RAVEN_HOLD_AT=<date>        hold after the progress line of <date> instead
//   STAND_IN_RAVEN_CRASH=1               die by SIGSEGV after half the progress lines
//   STAND_IN_RAVEN_EXIT_CODE=<n>         exit with code n at the end (0 to 255)
//   STAND_IN_RAVEN_GRANDCHILD_PID=<file> fork a grandchild that keeps standard output and
//                                        error open and sleeps 60 s; its pid goes to <file>
//   STAND_IN_RAVEN_RUNNING_DIR=<dir>     <dir>/<pid> exists from the start to the exit
//   STAND_IN_RAVEN_LARGE=<n>             print n extra lines when the simulation starts
//   STAND_IN_RAVEN_RUNOFF=<fraction>     add that share (0 to 1) of each step's precipitation
//                                        over the basin to the gauges' flows
//   STAND_IN_RAVEN_COPY_OUTPUT=<dir>     copy the files of <dir> (real Raven output) over
//                                        the output at the end of a run
//   STAND_IN_RAVEN_EXIT_AT_ONCE=1        answer a run at once: read nothing, print nothing,
//                                        write nothing, exit 0 (for the benchmarks of the
//                                        work around a run)
//   STAND_IN_RAVEN_TIMES=<file>          every start appends "<begin> <end>": the monotonic
//                                        clock in ns at the start of main and at its return,
//                                        so benchmarks can tell the child's own time apart
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "raven/console.hpp"
#include "raven/run.hpp"

namespace {

using stand_in::kVersion;

enum class Behaviour {
  Raven,        // like the real engine
  Silent,       // prints nothing
  Blank,        // prints only blanks and line feeds
  SaysOk,       // prints "OK"
  Sleeps,       // takes a minute for anything
  HoldsOutput,  // answers, but leaves a helper that keeps the output streams open
  Classic,      // an older build that names itself: "Raven V3.8.1, Build 12"
  Late,         // nothing for "-v", "RAVEN version 3.7 (release)" for "--version"
  Bare,         // the bare version answer, but nothing of Raven's without arguments
};

Behaviour behaviour_from_name(std::string_view argv0) {
  auto name = argv0.substr(argv0.find_last_of('/') + 1);
  struct Suffix {
    std::string_view text;
    Behaviour behaviour;
  };
  static constexpr Suffix kSuffixes[] = {
      {"-silent", Behaviour::Silent},   {"-blank", Behaviour::Blank},     {"-ok", Behaviour::SaysOk},
      {"-sleeps", Behaviour::Sleeps},   {"-holds-output", Behaviour::HoldsOutput},
      {"-classic", Behaviour::Classic}, {"-late", Behaviour::Late},       {"-bare", Behaviour::Bare},
  };
  for (const auto& s : kSuffixes)
    if (name.ends_with(s.text)) return s.behaviour;
  return Behaviour::Raven;
}

// ---- arguments ----

struct Invocation {
  enum class Kind { Version, VersionLong, Banner, Run } kind = Kind::Banner;
  std::string model_stem;  // the .rvi path without its extension
  std::string output_dir;  // after "-o"
};

Invocation parse_arguments(const std::vector<std::string>& args) {
  Invocation inv;
  if (args.empty()) return inv;
  if (args[0] == "-v") inv.kind = Invocation::Kind::Version;
  else if (args[0] == "--version") inv.kind = Invocation::Kind::VersionLong;
  else {
    inv.kind = Invocation::Kind::Run;
    inv.model_stem = args[0];
    for (std::size_t i = 1; i + 1 < args.size(); ++i)
      if (args[i] == "-o") inv.output_dir = args[i + 1];
  }
  return inv;
}

void record_call(const std::vector<std::string>& args) {
  const char* log = std::getenv("STAND_IN_RAVEN_CALLS");
  if (!log || !*log) return;
  std::string line;
  for (const auto& a : args) line += (line.empty() ? "" : " ") + a;
  std::ofstream(log, std::ios::app) << (line.empty() ? "(no arguments)" : line) << "\n";
}

// ---- answers ----

int version_answer() {
  std::cout << kVersion << "\n";
  return 0;
}

int banner_answer() {
  stand_in::print_banner();
  std::cout << "Cannot find file nomodel.rvi\n";
  stand_in::ErrorLog::open("Raven_errors.txt");
  stand_in::early_exit("A model input file name must be supplied as an argument to the Raven executable.");
  return 0;
}

int run_answer(const Invocation& inv) { return stand_in::run_model({inv.model_stem, inv.output_dir}); }

int answer_like_raven(const Invocation& inv) {
  switch (inv.kind) {
    case Invocation::Kind::Version:
    case Invocation::Kind::VersionLong: return version_answer();
    case Invocation::Kind::Banner: return banner_answer();
    case Invocation::Kind::Run: return run_answer(inv);
  }
  return 0;
}

// A helper that inherits our output streams and outlives us.
void leave_helper_behind() {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    std::_Exit(0);
  }
  if (const char* file = std::getenv("STAND_IN_RAVEN_HELPER_PID"); file && *file && pid > 0)
    std::ofstream(file) << pid << "\n";
}

int misbehave(Behaviour b, const Invocation& inv) {
  bool version = inv.kind == Invocation::Kind::Version || inv.kind == Invocation::Kind::VersionLong;
  switch (b) {
    case Behaviour::Silent: return 0;
    case Behaviour::Blank: std::cout << "  \n\n   \n"; return 0;
    case Behaviour::SaysOk: std::cout << "OK\n"; return 0;
    case Behaviour::Sleeps: std::this_thread::sleep_for(std::chrono::seconds(60)); return 0;
    case Behaviour::HoldsOutput: leave_helper_behind(); return answer_like_raven(inv);
    case Behaviour::Classic:
      if (version) std::cout << "Raven V3.8.1, Build 12\n";
      return 0;
    case Behaviour::Late:
      if (inv.kind == Invocation::Kind::VersionLong) std::cout << "RAVEN version 3.7 (release)\n";
      return 0;
    case Behaviour::Bare:
      if (version) return version_answer();
      return 0;
    case Behaviour::Raven: break;
  }
  return answer_like_raven(inv);
}

// Appends the process's own span to STAND_IN_RAVEN_TIMES, when set.
void record_times(std::chrono::steady_clock::time_point begun) {
  const char* file = std::getenv("STAND_IN_RAVEN_TIMES");
  if (!file || !*file) return;
  auto ns = [](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  };
  std::ofstream(file, std::ios::app) << ns(begun) << " " << ns(std::chrono::steady_clock::now()) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const auto begun = std::chrono::steady_clock::now();
  std::vector<std::string> args(argv + 1, argv + argc);
  record_call(args);
  auto inv = parse_arguments(args);
  const char* at_once = std::getenv("STAND_IN_RAVEN_EXIT_AT_ONCE");
  const bool exit_at_once = inv.kind == Invocation::Kind::Run && at_once && std::string_view(at_once) == "1";
  int code = exit_at_once ? 0 : misbehave(behaviour_from_name(argc > 0 ? argv[0] : ""), inv);
  std::cout.flush();
  record_times(begun);
  return code;
}
