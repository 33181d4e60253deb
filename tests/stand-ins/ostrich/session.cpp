/*
 * Runs the model once per parameter set and keeps the record files a calibration leaves behind. A
 * run fills the template, starts the model through the shell, reads the cost back and adds a row
 * to OstModel0.txt. Output and model rows are flushed as they come, while console text and errors
 * gather in memory until finish() writes them. So finish() has to be called after a Fatal too, or
 * neither the error report nor the console text appears.
 */
#include "session.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace stand_in_ostrich {

namespace {

// Unset and empty both mean no count. Text that is not a number reads as 0.
std::optional<std::uint32_t> count_from(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return static_cast<std::uint32_t>(std::strtoul(v, nullptr, 10));
}

bool flag(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::string_view(v) != "0";
}

std::string padded(std::string label) {
  if (label.size() < 27) label.resize(27, ' ');
  return label;
}

// A template that cannot be opened reads as empty text, and the values file is then written empty.
std::string read_template(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

void replace_all(std::string& text, const std::string& name, const std::string& value) {
  // The search goes on behind the inserted value, so a value that happens to contain the name is
  // not filled again.
  for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
    text.replace(at, name.size(), value);
}

// Column `column` (from 1) of the line holding the keyword, split at blanks.
std::optional<double> read_cost(const std::string& path, const std::string& keyword, int column) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.find(keyword) == std::string::npos) continue;
    std::istringstream words(line);
    std::string w;
    for (int i = 0; i < column && words >> w; ++i) {
    }
    // The first line with the keyword decides. A word that does not start with a number, or one
    // out of range for a double, makes stod throw and counts as no cost found.
    try {
      return std::stod(w);
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

Switches Switches::from_environment() {
  Switches s;
  s.short_values = flag("STAND_IN_OSTRICH_SHORT");
  s.not_a_number = flag("STAND_IN_OSTRICH_ABC");
  s.nan_at = count_from("STAND_IN_OSTRICH_NAN_AT");
  s.stop_after = count_from("STAND_IN_OSTRICH_STOP_AFTER");
  if (const char* t = std::getenv("STAND_IN_OSTRICH_TRACE")) s.trace = t;
  return s;
}

std::string version() {
  // __DATE__ is "Mmm dd yyyy".
  static const std::string_view months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const std::string_view date = __DATE__;
  // "Mar" sits at offset 6 of the month names, and 6 / 3 + 1 gives 3.
  const int month = static_cast<int>(months.find(date.substr(0, 3)) / 3 + 1) % 100;
  // A day below 10 is padded with a blank, which atoi skips.
  const int day = std::atoi(std::string(date.substr(4, 2)).c_str()) % 100;
  char out[32];
  std::snprintf(out, sizeof out, "%s.%02d.%02d", std::string(date.substr(9, 2)).c_str(), month, day);
  return out;
}

std::string e_form(double v, int digits) {
  char out[64];
  std::snprintf(out, sizeof out, "%.*E", digits, v);
  return out;
}

// Opens both record files at once, so a Session should be made only after the setup has passed its
// checks; a refused setup leaves no OstOutput0.txt. The body reads setup_, since the argument has
// been moved from.
Session::Session(Setup setup, Switches switches)
    : setup_(std::move(setup)), switches_(switches), output_("OstOutput0.txt"), model_("OstModel0.txt") {
  model_ << "Run   obj.function   ";
  // Padding to 27 and then cutting to 14 gives a column of exactly 14 characters for short and
  // long names alike.
  for (const auto& p : setup_.params) model_ << padded(p.name).substr(0, 14);
  model_ << "\n" << std::flush;
}

double Session::evaluate(const std::vector<double>& x) {
  // Counted before anything can fail, so a run that ends in Fatal is included and the switches see
  // 1 for the first run.
  ++runs_;
  std::string values = read_template(setup_.template_file);
  for (std::size_t i = 0; i < x.size(); ++i) {
    std::string v = e_form(x[i], 12);
    // The three switches spoil the first, second and last parameter, and a later one wins when
    // they meet. An unset nan_at equals no run number.
    if (switches_.nan_at == runs_ && i == 0) v = "nan";
    if (switches_.not_a_number && i == 1) v = "abc";
    if (switches_.short_values && i + 1 == x.size()) v = "";
    replace_all(values, setup_.params[i].name, v);
  }
  // The temporary stream closes at the end of this statement, so the values are on disk before the
  // model starts.
  std::ofstream(setup_.values_file, std::ios::trunc) << values;

  // Handed to the shell as written; quoted only when it holds a blank.
  const auto& model = setup_.model;
  const std::string exe = model.find(' ') != std::string::npos ? "\"" + model + "\"" : model;
  const std::string command = exe + " > OstExeOut.txt 2>&1";
  [[maybe_unused]] int status = std::system(command.c_str());  // its status is not looked at

  // A failed model shows only through its cost file. read_cost gives nothing both for a missing
  // file and for a missing keyword, so this probe is what tells the two messages apart.
  std::ifstream probe(setup_.cost_file);
  if (!probe) {
    error("FILE I/O ERROR", "ValueExtractor::CTOR(): couldn't open |" + setup_.cost_file + "|", true);
    throw Fatal{};
  }
  auto cost = read_cost(setup_.cost_file, setup_.cost_keyword, setup_.cost_column);
  if (!cost) {
    error("FILE I/O ERROR", "ValueExtractor::ExtractValue(): couldn't find |" + setup_.cost_keyword + "|", true);
    throw Fatal{};
  }
  if (!switches_.trace.empty()) std::ofstream(switches_.trace, std::ios::app) << "cost " << e_form(*cost, 12) << "\n";
  char row[64];
  std::snprintf(row, sizeof row, "%-6u%s  ", runs_, e_form(*cost, 12).c_str());
  model_ << row;
  for (double v : x) model_ << e_form(v) << "  ";
  model_ << "\n" << std::flush;

  // The check comes after the row is written: the last run is in OstModel0.txt, but its cost never
  // reaches the search and no optimum follows.
  if (switches_.stop_after && runs_ >= *switches_.stop_after) {
    error("BAD ARGUMENTS", "the stand-in was told to stop after " + std::to_string(runs_) + " runs");
    throw Fatal{};
  }
  return *cost;
}

// The label is filled to 27 characters so the colons line up. blank_after drops the blank at the
// end of this line and instead closes the whole report with one blank line, however many errors
// ask for it.
void Session::error(const std::string& label, const std::string& message, bool blank_after) {
  errors_.push_back(padded(label) + ": " + message + (blank_after ? "" : " "));
  blank_after_errors_ |= blank_after;
}

// The file can be followed while the calibration runs; standard output gets the same text only at
// the end.
void Session::print(const std::string& text) {
  output_ << text << std::flush;
  console_ << text;
}

// Step marks go to the console text alone and do not appear in OstOutput0.txt.
void Session::progress(std::uint32_t step) { console_ << "  " << step << "...\n"; }

void Session::write_banner_and_setup(const std::string& algorithm_name) {
  const std::string rule(74, '-');
  print(rule + "\n OSTRICH version " + version() + " (Built " __DATE__ " @ " __TIME__ ")\n\n"
        " A stand-in for model-independent calibration and optimization.\n" + rule + "\n\n");
  const auto& model = setup_.model;
  const std::string exe = model.find(' ') != std::string::npos ? "\"" + model + "\"" : model;
  print("Ostrich Setup\n"
        "Model                  : " + exe + " > OstExeOut.txt 2>&1\n"
        "Algorithm              : " + algorithm_name + "\n"
        "Objective Function     : GCOP\n"
        "Number of Parameters   : " + std::to_string(setup_.params.size()) + "\n"
        "Seed for Random Nums.  : " + std::to_string(setup_.seed) + "\n\n");
}

void Session::write_record_header(const std::string& first, const std::string& last) {
  std::string line = "Ostrich Run Record\n" + first + "   best value     ";
  for (const auto& p : setup_.params) line += padded(p.name).substr(0, 14);
  print(line + last + "\n");
}

void Session::write_record_row(std::uint32_t step, double best, const std::vector<double>& x, double last) {
  char head[32];
  std::snprintf(head, sizeof head, "%-6u", step);
  std::string line = head + e_form(best) + "  ";
  for (double v : x) line += e_form(v) + "  ";
  print(line + e_form(last) + "\n");
}

void Session::write_optimum(double best, const std::vector<double>& x, const std::string& metrics) {
  std::string text = "\nOptimal Parameter Set\nObjective Function : " + e_form(best) + "\n";
  for (std::size_t i = 0; i < x.size(); ++i) text += padded(setup_.params[i].name).substr(0, 19) + ": " + e_form(x[i]) + "\n";
  // The total includes the rerun of the best set, because the searches evaluate it before calling
  // this.
  text += "\nSummary of Constraints\n\nAlgorithm Metrics\n" + metrics + "Total Evals             : " +
          std::to_string(runs_) + "\n";
  console_ << "Operation is complete\n";
  print(text);
}

// Returns 0 whatever was recorded, so a caller has to read OstErrors0.txt to learn of a failure.
// The "end" line in the trace shows that the program got this far and was not killed.
int Session::finish() {
  std::string report = "Ostrich Error Report for Processor 0 \nA total of " + std::to_string(errors_.size()) +
                       " errors and/or warnings were reported\n";
  for (const auto& e : errors_) report += e + "\n";
  if (blank_after_errors_) report += " \n";
  std::ofstream("OstErrors0.txt") << report;
  if (!switches_.trace.empty()) std::ofstream(switches_.trace, std::ios::app) << "end\n";
  console_ << report << "num CTORS: 1 \nnum DTORS: 1 \n";
  output_.close();
  model_.close();
  std::fputs(console_.str().c_str(), stdout);
  return 0;
}

}  // namespace stand_in_ostrich
