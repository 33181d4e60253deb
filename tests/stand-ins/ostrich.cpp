// Stand-in for the serial Ostrich program. Started without an input file in its folder it
// says that "ostIn.txt" is missing, naming it between bars in its error file, as the
// self-test expects of a working Ostrich. With an input file present it would run a
// calibration; that path is a stub for now.
//
// The name it is started under picks a deliberate misbehaviour for the self-test tests;
// see behaviour_from_name.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string_view>
#include <thread>

namespace {

enum class Behaviour {
  Ostrich,     // names |ostIn.txt| in OstErrors0.txt and exits with a failure status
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

int missing_input() {
  std::cout << "Stand-in Ostrich: no input file, nothing to calibrate\n";
  std::ofstream("OstErrors0.txt") << "FILE I/O ERROR: the stand-in could not open |ostIn.txt|\n";
  return 1;
}

// The calibration path: not built yet.
int run_calibration() {
  std::cerr << "Stand-in Ostrich cannot run calibrations yet\n";
  return 1;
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
