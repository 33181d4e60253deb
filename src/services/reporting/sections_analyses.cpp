// The section of the last run's messages: the errors and warnings Raven reported.
#include "core/text.hpp"
#include "services/diagnostics/integrity.hpp"
#include "services/raven_log/raven_errors.hpp"
#include "services/analyses/water_balance.hpp"
#include "services/report_documents/user_text.hpp"
#include "services/reporting/sections.hpp"
#include "services/reporting/wording.hpp"
#include "services/execution/run_output.hpp"
#include "services/results/hydrographs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

namespace tolvane::reporting {

using report_documents::Block;
using namespace section_text;

namespace {

constexpr std::size_t kWarningRows = 40;

std::string capitalised(std::string_view text) {
  std::string out(text);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

int severity_order(const raven_log::RavenLogLine& entry) {
  if (entry.severity == "error") return 0;
  if (entry.severity == "warning") return 1;
  return 2;
}

// How many lines of the log the table could list: its entries, or the counted errors,
// warnings and advisories when the entries stopped at their limit.
std::size_t listable_lines(const raven_log::RavenLogSummary& log, std::size_t entries, bool entries_full) {
  if (!entries_full) return entries;
  const auto counted = static_cast<std::size_t>(log.errors + log.warnings + log.advisories);
  return std::max(entries, counted);
}

// The error of a failed last run that Raven's log does not tell, as the integrity check
// notes it: Raven stopped before writing anything but its banner, or was stopped.
std::optional<std::string_view> run_failure(const diagnostics::OutputIntegrity& integrity) {
  for (const auto& n : integrity.run_notices)
    if (n.source == "run" && n.severity == "error") return n.message;
  return std::nullopt;
}

// Raven's "WARNING : text" without its upper-case prefix; other colons stay.
std::string message_text(std::string_view message) {
  const auto colon = message.find(':');
  if (colon != std::string_view::npos) {
    const auto prefix = text::trim(message.substr(0, colon));
    if (std::all_of(prefix.begin(), prefix.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
      message.remove_prefix(colon + 1);
  }
  return std::string(text::trim(message));
}

// A low-flow fit this far off is worth a warning: the simulated Q95 half or twice the
// observed one, or a log NSE below zero (the low flows worse than their own mean).
constexpr double kLowFlowErrorPercent = 50;

// What a hydrologist checks in the results beside Raven's own messages: stores below zero,
// a balance that does not close and low flows far off at the report's gauge.
std::vector<std::vector<std::string>> result_checks(const SectionContext& context) {
  std::vector<std::vector<std::string>> rows;
  if (missing_run(context)) return rows;
  try {
    const auto balance = analyses::read_water_balance(context.inputs.projects, context.project_id);
    if (!balance.closure.empty()) {
      const auto checks = balance_checks(balance);
      for (const auto& s : checks.negative)
        rows.push_back({"Water balance", fmt::format("{} is more than 1 mm below zero on {} of {} (lowest {} mm, {} mm at the end).",
                                                     report_documents::shown_name(s.name), wording::count(s.days_below),
                                                     wording::records(s.days, context.step_minutes, s.dates),
                                                     wording::number(s.lowest), wording::number(s.final))});
      if (!checks.closes())
        rows.push_back({"Water balance", fmt::format(fmt::runtime(checks.raven_error
                                                         ? "The mass-balance error of {} mm is {} % of the inputs, "
                                                           "above the tolerance of {} %."
                                                         : "The balance's terms leave {} mm unaccounted for, {} % of "
                                                           "the inputs, above the tolerance of {} %."),
                                                     wording::number(*checks.closure_error),
                                                     wording::number(*checks.closure_share * 100),
                                                     wording::number(kClosureTolerance * 100))});
    }
  } catch (...) {
    // The water-balance section says why it could not be read.
    logged_failure("warnings", "the water balance", std::current_exception());
  }
  if (const auto* pair = chosen_pair(context)) {
    const std::string gauge = gauge_name(context, pair->subbasin_id);
    const auto log_nse = results::metric_value(pair->metrics, "LOG_NSE");
    if (log_nse && std::isfinite(*log_nse) && *log_nse < 0)
      rows.push_back({"Low flows", fmt::format("At {} the log NSE is {}{}: the low flows are simulated worse than "
                                               "their own mean would give.",
                                               gauge, wording::fixed(*log_nse, 2), subset_days(context, *pair, "LOG_NSE"))});
    if (const auto low = low_flows(context, *pair); low && std::isfinite(low->error_percent()) &&
                                                    std::fabs(low->error_percent()) > kLowFlowErrorPercent)
      rows.push_back({"Low flows", fmt::format("At {} the simulated Q95 is {} m\u00b3/s against {} m\u00b3/s observed ({}).",
                                               gauge, wording::number(low->simulated), wording::number(low->observed),
                                               wording::change_percent(low->error_percent()))});
  }
  return rows;
}

// Raven's counts, labelled as Raven's (the program's own checks are counted apart), and
// its messages in a table of that caption.
// A message with the times Raven gave it, where it repeated it: the counts above include
// the repeats.
std::string given_times(const raven_log::RavenLogLine& line) {
  std::string text = message_text(line.message);
  if (line.repeats > 0) text += fmt::format(" (given {} times)", line.repeats + 1);
  return text;
}

void append_log(std::vector<Block>& blocks, const raven_log::RavenLogSummary& log, std::string caption) {
  blocks.push_back(Block::facts({{"Raven's errors", std::to_string(log.errors)},
                                 {"Raven's warnings", std::to_string(log.warnings)},
                                 {"Raven's advisories", std::to_string(log.advisories)}}));
  const bool entries_full = log.entries.size() >= raven_log::kRavenLogEntryLimit;
  std::vector<const raven_log::RavenLogLine*> entries;
  for (const auto& e : log.entries)
    if (e.severity != "debug") entries.push_back(&e);
  std::stable_sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) {
    return severity_order(*a) < severity_order(*b);
  });
  if (!entries.empty()) {
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 0; i < entries.size() && i < kWarningRows; ++i)
      rows.push_back({capitalised(entries[i]->severity), report_documents::isolated(given_times(*entries[i]))});
    blocks.push_back(Block::table({"Level", "Message"}, std::move(rows), std::move(caption)));
  }
  if (const auto lines = listable_lines(log, entries.size(), entries_full); lines > kWarningRows)
    blocks.push_back(Block::note(fmt::format("{} more not listed. See Raven_errors.txt.", lines - kWarningRows)));
}

// Raven's log of the run the results are of, where a later run that did not complete left
// its own beside them; none when the last run's log is the results' own.
std::optional<raven_log::RavenLogSummary> results_log(const SectionContext& context) {
  if (!context.run_state.last_run_at) return std::nullopt;
  try {
    const std::filesystem::path dir = results::results_dir(context.inputs.projects, context.project_id);
    if (execution::last_run_folder(dir) == dir) return std::nullopt;
    const auto text = raven_log::read_raven_log(dir / "Raven_errors.txt",
                                                raven_log::outside_files_of_project(context.inputs.projects, context.project_id));
    return text ? raven_log::summarise_raven_log(*text, "Raven_errors.txt") : std::nullopt;
  } catch (...) {
    logged_failure("warnings", "the log of the run the results are of", std::current_exception());
    return std::nullopt;
  }
}

}  // namespace

namespace sections {

SectionResult warnings(const SectionContext& context) {
  diagnostics::OutputIntegrity integrity;
  try {
    integrity = diagnostics::check_output(context.inputs.projects, context.project_id);
  } catch (...) {
    return logged_failure("warnings", "the output check", std::current_exception());
  }
  if (!integrity.output_dir_exists) return missing_run(context).value_or(std::string("Run the model first."));

  const auto& log = integrity.raven_log;
  std::vector<Block> blocks;
  const auto& failed = context.run_state.failed_run;
  if (failed) {
    // The failed run's messages first and apart: the results below are of an older run.
    blocks.push_back(Block::text(context.run_state.failure_note()));
    if (log) {
      append_log(blocks, *log, fmt::format("Messages of the last run, at {}, which {}", timefmt::second_utc(failed->at),
                                           failed->stopped ? "was stopped" : "failed"));
    }
    if (const auto older = results_log(context)) {
      blocks.push_back(Block::text(fmt::format("Raven's messages of the run the results are of, at {}:",
                                               timefmt::second_utc(*context.run_state.last_run_at))));
      append_log(blocks, *older, fmt::format("Messages of the run at {}", timefmt::second_utc(*context.run_state.last_run_at)));
    }
  } else if (const auto failure = run_failure(integrity)) {
    blocks.push_back(Block::text(fmt::format("The last run failed: {}", *failure)));
  }
  if (!log && !failed) {
    // Without a finished run no log says anything of the model as it is.
    if (const auto missing = missing_run(context)) {
      if (blocks.empty()) return *missing;
      blocks.push_back(Block::text(*missing));
      return blocks;
    }
    if (blocks.empty()) blocks.push_back(Block::text("Raven reported no errors, warnings or advisories on the last run."));
    return blocks;
  }
  if (!failed) append_log(blocks, *log, "Messages of Raven's last run");
  if (auto checks = result_checks(context); !checks.empty()) {
    blocks.push_back(Block::text(fmt::format("Tolvane's own checks of the results, apart from Raven's log: {} {}.",
                                             wording::count(checks.size()), checks.size() == 1 ? "finding" : "findings")));
    blocks.push_back(Block::table({"Check", "Finding"}, std::move(checks), "Checks of the results"));
  }
  return blocks;
}

}  // namespace sections

}  // namespace tolvane::reporting
