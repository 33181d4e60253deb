#include "services/preflight/check_model.hpp"

#include "core/line_stream.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "services/data_pipeline/coverage.hpp"
#include "services/data_pipeline/raven_blocks.hpp"
#include "services/model_reader/model_reader.hpp"
#include "services/model_reader/window.hpp"
#include "services/preflight/forcing_supply.hpp"
#include "services/raven_text/raven_text.hpp"

#include <fstream>
#include <map>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tolvane::preflight {
namespace fs = std::filesystem;
namespace {

using model_reader::Kind;
using model_reader::ModelFile;
using model_reader::Problem;

struct NetcdfUse {
  std::string file;
  std::uint64_t line = 0;
};

// The error for a name whose letter case differs from the file on disk.
void case_mismatch(json::array& issues, std::string_view reference, std::string_view actual, std::string_view file,
                   std::optional<std::uint64_t> line) {
  std::string message = text::lossy_utf8(std::string(reference) + " is named " + std::string(actual) +
                                         " on disk (letter case differs). Raven can't find it on Linux.");
  issues.push_back(issue("error", "files", message, file, line,
                         "Rename the file or fix the reference so the case matches exactly."));
}

bool has_name(const Command& c, std::string_view lower_name) { return text::iequals_ascii(c.name, lower_name); }

bool is_main(Kind kind) { return kind != Kind::Redirected && kind != Kind::NetCdf && kind != Kind::EnsimTable; }

std::string_view missing_main_suggestion(Kind kind) {
  if (kind == Kind::Rvc) return "Add an initial conditions file. It may be empty apart from its header.";
  return "Add the file, or point the .rvi at it with the matching :xxx_Filename command.";
}

// A text file Raven reads line by line; NetCDF files and EnSim tables are data.
bool is_text(Kind kind) { return kind != Kind::NetCdf && kind != Kind::EnsimTable; }

// Where a file leads when it lies neither in the model folder nor beside it (the folders of
// the model folder's parent): a redirect to a system file is most likely a mistake or a
// trap, and Raven would quote its lines in its errors.
bool far_outside(const fs::path& model_dir, const ModelFile& file) {
  if (!file.outside || file.real_path.empty()) return false;
  std::error_code ec;
  const fs::path parent = fs::canonical(model_dir, ec).parent_path();
  if (ec) return false;
  const fs::path relative = file.real_path.lexically_relative(parent);
  return relative.empty() || *relative.begin() == "..";
}

// The first line of a text file that is neither blank nor a comment, trimmed; none when
// the file can't be read or holds none in its first lines.
std::optional<std::string> first_code_line(const fs::path& path) {
  constexpr int kLinesLooked = 200;
  std::ifstream in(path);
  std::string line;
  for (int n = 0; n < kLinesLooked && std::getline(in, line); ++n) {
    const std::string_view code = text::trim(line);
    if (!code.empty() && !code.starts_with('#')) return std::string(code);
  }
  return std::nullopt;
}

class ModelCheck {
 public:
  ModelCheck(const fs::path& model_dir, std::string_view stem)
      : model_dir_(model_dir), model_(model_reader::read(model_dir, std::string(stem) + ".rvi")) {}

  Report run() {
    gauge_at_.resize(model_.files.size());
    for (std::size_t i = 0; i < model_.files.size(); ++i) {
      const ModelFile& file = model_.files[i];
      report_problem(file);
      report_unread_lines(file);
      if (far_outside(model_dir_, file) && file.named_by) report_far_outside(file);
      if (is_text(file.kind) && file.readable()) examine(i);
    }
    forcing_.report(needs_, report_.errors);
    forcing_.report_doubles(report_.warnings);
    report_window_outside_forcing();
    if (netcdf_)
      report_.warnings.push_back(
          issue("warning", "engine", "This model reads NetCDF input, which needs a Raven built with NetCDF support",
                netcdf_->file, netcdf_->line, "If Raven stops with a NetCDF error, use a NetCDF-enabled Raven build."));
    return std::move(report_);
  }

 private:
  // A file far from the model is most likely a wrong name; when it doesn't even start with a
  // command (a system file), Raven stops at its first line with "Unrecognized command". The
  // line itself is not quoted: it may be a system file's secret.
  void report_far_outside(const ModelFile& file) {
    constexpr std::string_view kCheckName = "Check the name: a model's files usually lie in or beside its folder.";
    const std::optional<std::string> first =
        is_text(file.kind) && file.problem == Problem::None ? first_code_line(file.path) : std::nullopt;
    if (first && !first->starts_with(':')) {
      report_.errors.push_back(issue("error", "files",
                                     file.label + std::string(kLiesOutside) +
                                         ", and Raven cannot read it: its first line is no Raven command, and "
                                         "Raven stops there (\"Unrecognized command\")",
                                     naming_label(file), file.named_by->line, kCheckName));
      return;
    }
    report_.warnings.push_back(issue("warning", "files",
                                     file.label + std::string(kLiesOutside),
                                     naming_label(file), file.named_by->line, kCheckName));
  }

  std::string naming_label(const ModelFile& file) const {
    return file.named_by ? model_.files[file.named_by->file].label : file.label;
  }

  // A window that starts before the first forcing block Raven reads, or ends after it: Raven
  // reads the whole model, then stops.
  void report_window_outside_forcing() {
    const auto window = model_reader::simulation_window(model_);
    const auto coverage = window ? data_pipeline::forcing_coverage(model_) : std::nullopt;
    if (!coverage) return;
    const model_reader::ModelFile* rvt = model_.main(Kind::Rvt);
    const std::string forcing = coverage->source ? text::lossy_utf8(*coverage->source) : rvt ? rvt->label : "the .rvt";
    if (data_pipeline::starts_before_forcing(*window, *coverage))
      window_issue(window->start_line, "starts " + data_pipeline::header_time(window->start), ":StartDate",
                   "before the forcing data, which start " + data_pipeline::header_time(coverage->start) + " in " +
                       forcing,
                   "beginning");
    using EndBy = model_reader::SimulationWindow::EndBy;
    if (data_pipeline::ends_after_forcing(*window, *coverage))
      window_issue(window->end_line, "ends " + data_pipeline::header_time(window->end),
                   window->end_by == EndBy::EndDate    ? ":EndDate"
                   : window->end_by == EndBy::Duration ? ":Duration"
                                                       : "365 days, Raven's length without :EndDate or :Duration",
                   "after the forcing data, which end " + data_pipeline::header_time(coverage->end) + " in " + forcing,
                   "end");
  }

  // "The simulation ends 2031-01-01 00:00:00 (:EndDate on line 13 of model.rvi), after ...".
  void window_issue(const std::optional<model_reader::LinePlace>& place, const std::string& when, std::string by,
                    const std::string& against, std::string_view moment) {
    const ModelFile& file = model_.files[place ? place->file : 0];
    if (place) by += " on line " + std::to_string(place->line) + " of " + file.label;
    report_.errors.push_back(issue(
        "error", "forcing",
        "The simulation " + when + " (" + by + "), " + against +
            ": Raven stops with \"time series forcing data not available at " + std::string(moment) +
            " of model simulation\"",
        file.label, place ? std::optional<std::uint64_t>(place->line) : std::nullopt,
        "Move the simulation period inside the forcing data, or extend the forcing. Raven takes the last of "
        ":EndDate and :Duration."));
  }

  // The gauge a redirected file's data belong to: the one open where its redirect stands.
  std::optional<std::string> starting_gauge(const ModelFile& file) const {
    if (!file.named_by || file.kind != Kind::Redirected) return std::nullopt;
    const auto& at = gauge_at_[file.named_by->file];
    auto it = at.find(file.named_by->line);
    return it == at.end() ? std::nullopt : it->second;
  }

  // The error of a file Raven is told to read and cannot, where the file is named.
  void report_problem(const ModelFile& file) {
    if (file.problem == Problem::None) return;
    const std::optional<std::uint64_t> line =
        file.named_by ? std::optional<std::uint64_t>(file.named_by->line) : std::nullopt;
    const std::string where = naming_label(file);
    const std::string name = file.named_by ? text::lossy_utf8(file.named_by->name) : file.label;
    if (file.kind == Kind::Redirected) forcing_.cannot_tell(starting_gauge(file));
    // A folder or a pipe where a main file should be is as good as none.
    const Problem problem = file.problem == Problem::NotAFile && is_main(file.kind) ? Problem::Missing : file.problem;
    switch (problem) {
      case Problem::Missing:
        if (is_main(file.kind))
          report_.errors.push_back(issue("error", "files", "Raven needs " + name + " but it isn't in the model folder",
                                         where, line, missing_main_suggestion(file.kind)));
        else
          report_missing_named(file, name, where, line);
        return;
      case Problem::CaseMismatch:
        case_mismatch(report_.errors, name, file.disk_name, where, line);
        return;
      case Problem::Backslash:
        report_.errors.push_back(issue("error", "files",
                                       "Raven on Linux cannot open " + name + ": \"\\\" is part of a file name there",
                                       where, line, "Write " + text::lossy_utf8(file.corrected) + "."));
        return;
      default:
        report_.errors.push_back(issue("error", "files", model_reader::problem_sentence(model_, file), where, line,
                                       file.problem == Problem::ByteOrderMark
                                           ? "Save the file without the byte-order mark (the editor offers it)."
                                           : "Check the name."));
        return;
    }
  }

  // A file named by a redirect or a data block that is not there. Raven opens a name as
  // written: quotes around it are part of it ("Cannot find file \"data_obs/x.rvt\"", checked
  // with Raven 4.12), and so is a "#" without a blank before it.
  void report_missing_named(const ModelFile& file, const std::string& name, const std::string& where,
                            std::optional<std::uint64_t> line) {
    const bool quoted = name.size() > 1 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front();
    std::string message = text::lossy_utf8(file.named_by->directive) + " " + name + " \u2014 file not found";
    std::string suggestion = "Check the path. Relative paths start from the model folder.";
    if (quoted) {
      message += ": Raven reads the quotes as part of the name";
      suggestion = "Write the name without quotes: " + name.substr(1, name.size() - 2) + ".";
    } else if (name.find('#') != std::string::npos) {
      suggestion = std::string(model_reader::kGluedHash);
    }
    report_.errors.push_back(issue("error", "files", message, where, line, suggestion));
  }

  // Lines Raven does not read as written: a command in another letter case, lines it skips.
  void report_unread_lines(const ModelFile& file) {
    for (const model_reader::MiscasedCommand& c : file.miscased) {
      // A line Raven runs on without is a warning that names what the run lacks; one
      // without which it stops, an error.
      if (auto passed = model_reader::passed_over_sentence(model_, file, c))
        report_.warnings.push_back(issue("warning", "syntax", *passed, file.label, c.line, "Write " + c.raven + "."));
      else
        report_.errors.push_back(issue("error", "syntax", model_reader::miscased_sentence(file, c), file.label, c.line,
                                       "Write " + c.raven + "."));
    }
    if (auto skipped = model_reader::skipped_sentence(model_, file))
      report_.errors.push_back(issue("error", "files", *skipped, file.label, *file.first_skipped_command,
                                     "Add a line after the nested :RedirectToFile."));
  }

  void examine(std::size_t index) {
    const ModelFile& file = model_.files[index];
    std::optional<std::string> gauge = starting_gauge(file);
    if (!handled_.insert({file.device, file.inode}).second) {
      // One data file shared by two gauges is read once: the second gauge's supply is unknown.
      if (gauge) forcing_.cannot_tell(gauge);
      return;
    }
    // The syntax check rides on the one reading of the lines below. Messages quote valid UTF-8.
    json::array syntax;
    const std::size_t first_of_file = report_.errors.size();
    const std::optional<std::string> outer = gauge;
    std::uint64_t number = 0;
    next_block_ = 0;
    // A chunk at a time: forcing files run to gigabytes. Raven reads bytes, so a line that
    // is not valid UTF-8 (a stray Latin-1 comment) is still checked: names are looked up as
    // written, and only the texts of issues get U+FFFD in place of the invalid bytes.
    const bool read = files::for_each_line(file.path, [&](std::string_view line) {
      ++number;
      // Raven reads no further than a nested redirect that ends the file's reading.
      if (file.skipped_after && number > *file.skipped_after) return false;
      examine_line(index, line, number, gauge, outer, syntax);
      return true;
    });
    if (!read && number == 0) forcing_.cannot_tell(gauge);
    report_.errors.insert(report_.errors.begin() + static_cast<std::ptrdiff_t>(first_of_file), syntax.begin(),
                          syntax.end());
  }

  void examine_line(std::size_t index, std::string_view line, std::uint64_t number, std::optional<std::string>& gauge,
                    const std::optional<std::string>& outer, json::array& syntax) {
    const ModelFile& file = model_.files[index];
    const std::string& label = file.label;
    std::optional<Command> c = command(line);
    if (text::is_valid_utf8(line)) {
      if (c) check_command_syntax(label, *c, number, syntax);
    } else if (const std::string shown = text::lossy_utf8(line); std::optional<Command> shown_command = command(shown)) {
      check_command_syntax(label, *shown_command, number, syntax);
    }
    if (!c) return;
    if (model_.main_kind_of(file) == Kind::Rvi) note_method(*c, label, number);
    // Raven knows :Gauge and :EndGauge in this letter case only (checked with Raven 4.12).
    if (c->name == "Gauge") {
      gauge = forcing_.open_gauge(c->argument);
    } else if (c->name == "EndGauge") {
      gauge = outer;
    } else {
      supply_blocks(file, number, gauge);
    }
    if (has_name(*c, "griddedforcing") || has_name(*c, "readfromnetcdf") || has_name(*c, "griddedforcingnetcdf")) {
      if (!netcdf_) netcdf_ = NetcdfUse{label, number};
    } else if (has_name(*c, "redirecttofile")) {
      gauge_at_[index][number] = gauge;
    }
  }

  // The forcing blocks the reader found starting on this line, for the gauge open there.
  void supply_blocks(const ModelFile& file, std::uint64_t number, const std::optional<std::string>& gauge) {
    while (next_block_ < file.forcing.size() && file.forcing[next_block_].line < number) ++next_block_;
    for (; next_block_ < file.forcing.size() && file.forcing[next_block_].line == number; ++next_block_)
      forcing_.supply(gauge, file.forcing[next_block_].variables, file.label, number);
  }

  void note_method(const Command& c, const std::string& label, std::uint64_t line) {
    std::string_view method = c.argument;
    method = method.substr(0, method.find_first_of(" \t"));
    if (auto need = ForcingSupply::need_of(c.name, method, label, line)) needs_.push_back(std::move(*need));
  }

  const fs::path& model_dir_;
  model_reader::Model model_;
  Report report_;
  // Per file, the gauge open at each of its :RedirectToFile lines.
  std::vector<std::map<std::uint64_t, std::optional<std::string>>> gauge_at_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> handled_;
  std::optional<NetcdfUse> netcdf_;
  ForcingSupply forcing_;
  std::size_t next_block_ = 0;  // the first of the examined file's forcing blocks not yet supplied
  std::vector<ForcingNeed> needs_;
};

}  // namespace

Report check_model(const fs::path& model_dir, std::string_view stem) { return ModelCheck(model_dir, stem).run(); }

}  // namespace tolvane::preflight
