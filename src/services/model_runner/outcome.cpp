/*
 * Judges a finished Raven run from its exit state, its error log and the hydrograph file in its
 * output folder. The log is read first and yields warnings and perhaps an error; the exit state
 * may then replace that error. A statement found on standard error is passed in by the caller and
 * used only as a last explanation. Separate helpers look for suppressed output in the model and
 * word the time limit message.
 */
#include "services/raven_log/raven_errors.hpp"
#include "services/model_runner/outcome.hpp"

#include "core/atomic_write.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "services/model_reader/model_reader.hpp"
#include "services/model_reader/raven_lines.hpp"
#include "services/output_options/output_options.hpp"
#include "services/model_runner/raven_files.hpp"

#include <cmath>
#include <string>

#include <fmt/format.h>

namespace tolvane::model_runner {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kErrorsFile = "Raven_errors.txt";
constexpr std::string_view kSuppressOutput = ":SuppressOutput";

// "Raven reported a simulation error: <the first ERROR line>", from the errors log.
std::string simulation_error(std::string_view errors_text, const raven_log::OutsideFiles& outside) {
  // Lines about outside files go first, so the message never quotes one of them.
  const std::string shown = raven_log::without_outside_lines(std::string(errors_text), outside);
  for (auto line : text::split_lines(shown)) {
    auto trimmed = text::trim(line);
    if (trimmed.empty()) continue;
    if (text::istarts_with_ascii(trimmed, "ERROR"))
      // The line may hold bytes that are not UTF-8 (a Latin-1 file name); the message is
      // stored in the run's record and sent as JSON.
      return "Raven reported a simulation error: " + text::lossy_utf8(trimmed);
  }
  // Reached when no ERROR line is left to quote, for example because the filter took it out.
  return "Raven reported a simulation error";
}

constexpr std::string_view kOutputDirectoryIgnored =
    ":OutputDirectory command was ignored because directory was specified from command line";

}  // namespace

std::optional<std::string> output_directory_notice(std::string_view errors_text) {
  if (errors_text.find(kOutputDirectoryIgnored) == std::string_view::npos) return std::nullopt;
  return "Raven: " + std::string(kOutputDirectoryIgnored) +
         " (the program gives each run its own output folder, so the .rvi's :OutputDirectory is not used).";
}

std::optional<std::string> output_directory_notice_in(const fs::path& output_dir) {
  auto text = files::try_read_file(output_dir / kErrorsFile);
  return text ? output_directory_notice(*text) : std::nullopt;
}

std::optional<std::string> early_exit_statement(std::string_view stderr_line) {
  constexpr std::string_view kMark = "Error Statement:";
  auto trimmed = text::trim(stderr_line);
  // The mark must open the trimmed line; a mark with nothing after it counts as no statement.
  if (!trimmed.starts_with(kMark)) return std::nullopt;
  auto statement = text::trim(trimmed.substr(kMark.size()));
  if (statement.empty()) return std::nullopt;
  return std::string(statement);
}

RunOutcome evaluate_outcome(bool exited, std::int32_t exit_code, const fs::path& output_dir,
                            const std::optional<std::string>& early_statement, const raven_log::OutsideFiles& outside) {
  RunOutcome outcome;
  outcome.exited = exited;
  outcome.exit_code = exit_code;

  // Without a readable log there are no warnings, and the exit state and the hydrograph file
  // decide alone.
  auto errors_text = files::try_read_file(output_dir / kErrorsFile);
  if (errors_text) {
    if (auto summary = raven_errors_summary(*errors_text, kErrorsFile)) {
      // Severity comes from the unfiltered log, so a run still fails when its only ERROR line is
      // withheld from the message.
      if (summary->severity == "error") outcome.error = simulation_error(*errors_text, outside);
      else if (summary->severity == "warning" && summary->message) outcome.warnings.push_back(*summary->message);
    }
    for (auto& warning : output_options::unrecognised_output_warnings(*errors_text))
      outcome.warnings.push_back(std::move(warning));
    if (auto notice = output_directory_notice(*errors_text)) outcome.warnings.push_back(std::move(*notice));
  }

  // The order sets which reason wins. A signal or a non-zero code replaces an error from the log:
  // exit code 3 with an ERROR line reports "Raven exited with code 3". The hydrograph is looked
  // for only after exit code 0 with no logged error, and warnings are kept in every case.
  if (!exited) {
    outcome.error = "Raven was terminated";
  } else if (exit_code != 0) {
    outcome.error = "Raven exited with code " + std::to_string(exit_code);
  } else if (!outcome.error && !hydrograph_file(output_dir)) {
    if (early_statement) outcome.error = "Raven stopped before the simulation: " + *early_statement;
    else outcome.error = std::string(kNoHydrographError);
  }
  outcome.succeeded = !outcome.error;
  return outcome;
}

bool output_suppressed(const fs::path& model_dir, std::string_view stem) {
  // The .rvi as Raven reads it: the files it redirects to in place, the command in Raven's
  // letter case as the first word, a comment only at a word that begins with "#".
  const model_reader::Model model = model_reader::read(model_dir, std::string(stem) + ".rvi");
  bool found = false;
  model_reader::for_each_raven_line(model, model_reader::Kind::Rvi, [&](const model_reader::RavenLine& line) {
    const auto words = model_reader::raven_words(line.code);
    // Each line overwrites the result, so the walk has to end at the first match or a later line
    // would reset it.
    found = !words.empty() && words.front() == kSuppressOutput;
    return !found;
  });
  return found;
}

std::string time_limit_message(std::chrono::seconds limit) {
  const auto s = limit.count();
  std::string amount;
  if (s >= 60) {
    const double minutes = static_cast<double>(s) / 60.0;
    // Whole minutes lose their decimal: 120 s gives "2 minutes", 90 s gives "1.5 minutes". One
    // second is about 0.017 minutes, so the tolerance absorbs only rounding noise, never a real
    // second.
    const std::string shown = std::fabs(minutes - std::round(minutes)) < 1e-9 ? fmt::format("{:.0f}", minutes)
                                                                              : fmt::format("{:.1f}", minutes);
    amount = shown + " minute" + (shown == "1" ? "" : "s");
  } else {
    amount = std::to_string(s) + " second" + (s == 1 ? "" : "s");
  }
  return "Stopped after " + amount + ": the run reached the time limit set in Settings \u2192 Simulation.";
}

}  // namespace tolvane::model_runner
