#pragma once
// One run of the stand-in Ostrich: the model runs through params.txt and cost.txt, the
// files it keeps (OstOutput0.txt from the start, OstModel0.txt row by row, OstErrors0.txt
// only at its own end) and its console, which, like a block-buffered stream going to a
// file, is written out only when it ends by itself.
#include "setup.hpp"

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace stand_in_ostrich {

// Thrown to end the run at once (after the error was recorded).
struct Fatal {};

// Misbehaviours for the failure tests, from the environment.
struct Switches {
  bool short_values = false;          // one value too few in params.txt
  bool not_a_number = false;          // "abc" among the values
  std::optional<std::uint32_t> nan_at;       // this request holds "nan"
  std::optional<std::uint32_t> stop_after;   // an error, then the end, after so many runs
  std::string trace;                  // a file that gets "cost <value>" per cost read and "end"
  static Switches from_environment();
};

class Session {
 public:
  Session(Setup setup, Switches switches);

  const Setup& setup() const { return setup_; }
  Setup& setup() { return setup_; }
  std::size_t dimensions() const { return setup_.params.size(); }
  // One model run of the point (native units); its cost. Throws Fatal when no cost comes.
  double evaluate(const std::vector<double>& x);
  std::uint32_t runs() const { return runs_; }

  // "LABEL padded to 26 columns : message" in the error report.
  void error(const std::string& label, const std::string& message, bool blank_after = false);
  // Into OstOutput0.txt and the console alike.
  void print(const std::string& text);
  void progress(std::uint32_t step);

  void write_banner_and_setup(const std::string& algorithm_name);
  void write_record_header(const std::string& first, const std::string& last);
  void write_record_row(std::uint32_t step, double best, const std::vector<double>& x, double last);
  void write_optimum(double best, const std::vector<double>& x, const std::string& metrics);

  // The error report into OstErrors0.txt and the console, the console written out.
  int finish();

 private:
  Setup setup_;
  Switches switches_;
  std::ofstream output_;
  std::ofstream model_;
  std::ostringstream console_;
  std::vector<std::string> errors_;
  bool blank_after_errors_ = false;
  std::uint32_t runs_ = 0;
};

// The version: this program's build date as yy.mm.dd, as Ostrich gives it.
std::string version();
std::string e_form(double v, int digits = 6);

}  // namespace stand_in_ostrich
