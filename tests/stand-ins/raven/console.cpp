/*
 * Prints the fixed texts of a run and keeps its error log. The banner goes to standard output and
 * the closing blocks to standard error, while an ErrorLog owns the open file its lines go to. The
 * version and build date are shared by the banner and the head of the log.
 */
#include "console.hpp"

#include <iostream>

namespace stand_in {

namespace {
constexpr std::string_view kBuildDate = "Dec 15 2026";
constexpr std::string_view kRule = "============================================================";
}  // namespace

void print_banner() {
  std::cout << kRule << "\n"
            << "                        RAVEN                               \n"
            << " a robust semi-distributed hydrological modelling framework \n"
            << "    Copyright 2008-2026, the Raven Development Team   \n"
            << "    Version:   " << kVersion << "\n"
            << "    BuildDate: " << kBuildDate << "\n"
            << kRule << "\n";
}

std::optional<ErrorLog> ErrorLog::open(const std::filesystem::path& path) {
  // An earlier log at this path is emptied, so the file holds one run.
  std::ofstream file(path, std::ios::trunc);
  // Failure to open is left to the caller as nullopt; no exception is thrown here.
  if (!file) return std::nullopt;
  file << " Raven v" << kVersion << " Build date: " << kBuildDate << "\n"
       << "----------------------------------------------------------\n"
       << std::flush;
  return ErrorLog(std::move(file));
}

void ErrorLog::error(std::string_view message) {
  // Errors go to both places; advisories and warnings go through line() to the file alone.
  std::cerr << "ERROR    : " << message << "\n";
  line("ERROR    : ", message);
}

void ErrorLog::line(std::string_view prefix, std::string_view message) { file_ << prefix << message << "\n" << std::flush; }

void exit_gracefully_success() {
  // Standard output is written out first, so that the closing block comes after it when both
  // streams share one destination.
  std::cout.flush();
  std::cerr << "\n\n============== Exiting Gracefully ==========================\n"
               "Exiting Gracefully: Successful Simulation\n"
            << kRule << "\n"
            << kRule << "\n";
}

void exit_gracefully_bad_input(std::string_view message) {
  std::cout.flush();
  std::cerr << "\n\n============== Exiting Gracefully ==========================\n"
            << "Exiting Gracefully: " << message << "\n"
            << "Error Type: Bad input data\n"
            << kRule << "\n";
}

void early_exit(std::string_view statement) {
  std::cout.flush();
  std::cerr << "============== Early Gracefully Exit ==============\n"
            << "Error Statement: " << statement << "\n"
            << "Error Code: 0\n"
            << "---------------------------------------------------\n";
}

}  // namespace stand_in
