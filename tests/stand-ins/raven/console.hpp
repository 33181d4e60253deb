#pragma once
// What Raven says: the banner, the error log "Raven_errors.txt" and the closing words on
// standard error.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

namespace stand_in {

inline constexpr std::string_view kVersion = "4.12 w/ netCDF";

void print_banner();

// Raven_errors.txt: written from the start of a run on, every line flushed at once so
// that a crashed run leaves what it had. Errors are echoed on standard error.
class ErrorLog {
 public:
  static std::optional<ErrorLog> open(const std::filesystem::path& path);
  void advisory(std::string_view message) { line("ADVISORY : ", message); }
  void warning(std::string_view message) { line("WARNING  : ", message); }
  void error(std::string_view message);
  void complete() { line("SIMULATION COMPLETE :)", ""); }

 private:
  explicit ErrorLog(std::ofstream file) : file_(std::move(file)) {}
  void line(std::string_view prefix, std::string_view message);
  std::ofstream file_;
};

// The block Raven ends every run with: "Successful Simulation" or the fatal message.
void exit_gracefully_success();
void exit_gracefully_bad_input(std::string_view message);
// Failures before a model is read (no model file, bad output folder).
void early_exit(std::string_view statement);

}  // namespace stand_in
