// Stand-in for the serial Ostrich program, behaving as the real one does where the
// calibration relies on it. Started without an input file in its folder it names the
// missing "ostIn.txt" between bars, as the self-test expects. With one it reads the
// setup, writes params.txt from params.tpl for every parameter set, runs the model script
// through /bin/sh and reads the cost back; it ends with exit status 0 whatever happened,
// and only its files tell how it went.
//
// The name it is started under picks a deliberate misbehaviour for the self-test tests
// (see behaviour_from_name); switches in the environment pick those of a calibration
// (STAND_IN_OSTRICH_EXIT, _HANG, _SHORT, _ABC, _NAN_AT, _STOP_AFTER).
#include "ostrich/searches.hpp"
#include "ostrich/session.hpp"
#include "ostrich/setup.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string_view>
#include <thread>

namespace {

using namespace stand_in_ostrich;

enum class Behaviour {
  Ostrich,     // as the real program
  OnStderr,    // names |ostIn.txt| on standard error only
  Silent,      // prints nothing, exits 0
  WithoutBars, // says ostIn.txt without the bars
  Sleeps,      // takes a minute
};

Behaviour behaviour_from_name(std::string_view argv0) {
  auto name = argv0.substr(argv0.find_last_of('/') + 1);
  if (name.ends_with("-stderr")) return Behaviour::OnStderr;
  if (name.ends_with("-silent")) return Behaviour::Silent;
  if (name.ends_with("-no-bars")) return Behaviour::WithoutBars;
  if (name.ends_with("-sleeps")) return Behaviour::Sleeps;
  return Behaviour::Ostrich;
}

bool flag(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::string_view(v) != "0";
}

const char* kStartUp = "Starting up MPI required 0.000124 seconds\n";

// What Ostrich says and leaves in an empty folder.
int missing_input() {
  const std::string report =
      "Ostrich Error Report for Processor 0 \n"
      "A total of 1 errors and/or warnings were reported\n"
      "FILE I/O ERROR             : GetInFileName()(): couldn't open |ostIn.txt|\n"
      " \n";
  std::ofstream("OstErrors0.txt") << report;
  std::cout << kStartUp << "InitDataLine() : Couldn't open file |ostIn.txt|\n" << report
            << "num CTORS: 0 \nnum DTORS: 0 \n";
  return 0;
}

// A failure while reading the setup: the report alone, no OstOutput0.txt.
int refuse_setup(const std::vector<std::string>& lines) {
  std::string report = "Ostrich Error Report for Processor 0 \nA total of " + std::to_string(lines.size()) +
                       " errors and/or warnings were reported\n";
  for (const auto& l : lines) report += l + "\n";
  std::ofstream("OstErrors0.txt") << report;
  std::cout << kStartUp << report << "num CTORS: 1 \nnum DTORS: 1 \n";
  return 0;
}

// Ostrich refuses a set in which one name is part of another: it would fill the longer
// name's place with the shorter's value.
std::vector<std::string> name_clashes(const Setup& setup) {
  std::vector<std::string> lines;
  for (const auto& a : setup.params)
    for (const auto& b : setup.params)
      if (a.name != b.name && b.name.find(a.name) != std::string::npos) {
        lines.push_back("FILE I/O ERROR             : Parameter |" + b.name + "| not found in any template file ");
        lines.push_back("NON-UNIQUE PARAMETER NAME  : |" + a.name + "| is a substring of |" + b.name + "| ");
      }
  return lines;
}

bool model_exists(const std::string& model) {
  std::error_code ec;
  return std::filesystem::is_regular_file(model, ec);
}

int run_calibration() {
  if (flag("STAND_IN_OSTRICH_EXIT")) return 0;
  if (flag("STAND_IN_OSTRICH_HANG")) {
    std::this_thread::sleep_for(std::chrono::hours(1));
    return 0;
  }
  Setup setup = read_setup("ostIn.txt");
  if (!model_exists(setup.model)) return refuse_setup({"FILE I/O ERROR             : " + setup.model + " "});
  if (auto clashes = name_clashes(setup); !clashes.empty()) {
    clashes.insert(clashes.begin(), "FILE I/O ERROR             : No constraints specified. ");
    return refuse_setup(clashes);
  }
  Session session(setup, Switches::from_environment());
  session.error("FILE I/O ERROR", "No constraints specified.");
  try {
    switch (setup.method) {
      case Method::Dds: run_dds(session); break;
      case Method::Sce: run_sce(session); break;
      case Method::Pso: run_pso(session); break;
      case Method::Unknown: session.error("BAD ARGUMENTS", "unknown ProgramType |" + setup.program_type + "|"); break;
    }
  } catch (const Fatal&) {
    // Recorded; Ostrich ends at once, still with status 0.
  }
  return session.finish();
}

}  // namespace

int main(int argc, char** argv) {
  switch (behaviour_from_name(argc > 0 ? argv[0] : "")) {
    case Behaviour::OnStderr: std::cerr << "ERROR: cannot open |ostIn.txt|\n"; return 2;
    case Behaviour::Silent: return 0;
    case Behaviour::WithoutBars: std::cout << "cannot open ostIn.txt\n"; return 0;
    case Behaviour::Sleeps: std::this_thread::sleep_for(std::chrono::seconds(60)); return 0;
    case Behaviour::Ostrich: break;
  }
  if (std::filesystem::exists("ostIn.txt")) return run_calibration();
  return missing_input();
}
