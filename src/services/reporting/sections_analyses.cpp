// The sections of what is kept beside the model and of the last run's messages:
// calibration, sensitivity, scenarios and warnings.
#include "core/text.hpp"
#include "core/time.hpp"
#include "services/calibration/calibration_hub.hpp"
#include "services/diagnostics/integrity.hpp"
#include "services/project_store/project_store.hpp"
#include "services/raven_log/raven_errors.hpp"
#include "services/reporting/sections.hpp"
#include "services/rvp_params/raven_text.hpp"
#include "services/scenario_extras/water_use.hpp"
#include "services/scenarios/batch.hpp"
#include "services/scenarios/scenario.hpp"
#include "services/scenarios/records.hpp"
#include "services/scenarios/scenario_hub.hpp"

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
using report_documents::Chart;
using report_documents::format_number;
using namespace section_text;

namespace {

constexpr std::size_t kWarningRows = 40;

std::string capitalised(std::string_view text) {
  std::string out(text);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::string optional_number(const std::optional<double>& v) { return v ? format_number(*v) : std::string(kDash); }

// The finished session the report shows: the first completed one with a best objective,
// else the first other finished one with a best objective.
const CalibrationHub::Listed* chosen_session(const std::vector<CalibrationHub::Listed>& sessions) {
  const CalibrationHub::Listed* first_kept = nullptr;
  for (const auto& s : sessions) {
    if (!s.best_objective || !std::isfinite(*s.best_objective) || calibration::is_live_status(s.status)) continue;
    if (s.status == "completed") return &s;
    if (!first_kept) first_kept = &s;
  }
  return first_kept;
}

struct IndexColumn {
  std::string_view key;
  std::string_view heading;
};

IndexColumn index_column(std::optional<std::string_view> method) {
  const std::string lower = text::to_lower_ascii(method.value_or(""));
  if (lower == "sobol") return {"ST", "Total index"};
  if (lower == "morris") return {"mu_star", "\u03bc*"};
  return {"absolute_swing", "Objective swing"};
}

std::string index_cell(const calibration::SensitivityReading& result, std::string_view key, std::string_view parameter) {
  const auto value = result.index_of(key, parameter);
  return value ? format_number(*value) : std::string(kDash);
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

}  // namespace

namespace sections {

SectionResult calibration(const SectionContext& context) {
  const auto& store = *context.state.projects;
  std::vector<CalibrationHub::Listed> listed;
  try {
    listed = context.state.calibration->listed_for_project(store, context.project_id);
  } catch (...) {
    return logged_failure("calibration", "listing the calibrations", std::current_exception());
  }
  const auto* entry = chosen_session(listed);
  if (!entry) return std::string("No finished calibration yet.");

  CalibrationSession session;
  try {
    session = context.state.calibration->load(store, entry->calibration_id);
  } catch (...) {
    return logged_failure("calibration", "loading the calibration", std::current_exception());
  }

  std::vector<Block> blocks{Block::facts({
      {"Algorithm", session.algorithm},
      {"Objective", session.objective_function},
      {"Status", capitalised(session.status)},
      {"Model runs", fmt::format("{} of {}", session.current_iteration, session.max_iterations)},
      {"Best objective", format_number(*entry->best_objective)},
      {"Started", timefmt::minute_utc(session.created_at)},
      {"Applied to the model", session.parameters_applied ? "Yes" : "No"},
  })};
  if (context.include_tables && !session.parameters.empty()) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& p : session.parameters) {
      rows.push_back({p.name, format_number(p.lower), format_number(p.upper), optional_number(p.initial),
                      optional_number(session.best_value(p.name))});
    }
    blocks.push_back(Block::table({"Parameter", "Lower", "Upper", "Initial", "Best"}, std::move(rows)));
  }
  if (context.include_charts) {
    std::vector<std::string> runs;
    report_documents::Values best, each;
    for (const auto& h : session.history) {
      runs.push_back(std::to_string(h.iteration));
      best.push_back(h.best_objective);
      each.push_back(h.objective_value);
    }
    auto chart = Chart::create("Convergence", "Model run", session.objective_function, std::move(runs),
                               {{"Best so far", std::move(best)}, {"Each run", std::move(each)}});
    if (chart) blocks.push_back(Block::chart(std::move(*chart)));
  }
  return blocks;
}

SectionResult sensitivity(const SectionContext& context) {
  if (!context.sensitivity && context.sensitivity_failure)
    return fmt::format("The last sensitivity analysis could not be read: {}", *context.sensitivity_failure);
  if (!context.sensitivity) return std::string("Run a sensitivity analysis first.");
  const auto& result = *context.sensitivity;
  if (result.rankings.empty()) return std::string("The last sensitivity analysis has no rankings.");

  const auto column = index_column(result.method);
  auto ranked = result.rankings;
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second < b.second; });

  std::vector<std::vector<std::string>> rows;
  for (const auto& [name, rank] : ranked)
    rows.push_back({std::to_string(rank), name, index_cell(result, column.key, name)});
  // An analysis that does not say how many runs it made shows it as the stored form does.
  const std::string runs = result.n_samples ? std::to_string(*result.n_samples) : std::string("null");
  return std::vector<Block>{
      Block::facts({{"Analysis", result.summary.value_or(result.method.value_or(""))}, {"Model runs", runs}}),
      Block::table({"Rank", "Parameter", std::string(column.heading)}, std::move(rows))};
}

// For each water-use scenario, why a withdrawal's delivery is missing from its summary.
std::vector<std::string> water_use_notes(const SectionContext& context, const std::vector<scenarios::Scenario>& listed) {
  std::vector<std::string> notes;
  std::optional<std::filesystem::path> model_dir;
  try {
    model_dir = context.state.projects->model_dir(context.project_id);
  } catch (...) {
    const auto cause = logged_failure("scenarios", "the model folder", std::current_exception());
    notes.push_back(fmt::format("The notes on water-use deliveries could not be made: {}", cause));
    return notes;
  }
  for (const auto& s : listed) {
    try {
      const auto use = scenario_extras::water_use_from(s.parameters);
      for (auto& sentence : scenario_extras::unsummarised_withdrawals(*model_dir, use.withdrawals))
        notes.push_back(s.name + ": " + sentence);
    } catch (...) {
      // Flows the scenario itself refuses: its own runs say so, nothing to explain here.
      logged_failure("scenarios", fmt::format("the water use of {}", s.name), std::current_exception());
      continue;
    }
  }
  return notes;
}

namespace {

// "complete_with_errors" reads "Complete with errors".
std::string status_words(std::string_view status) {
  std::string out(status);
  std::replace(out.begin(), out.end(), '_', ' ');
  if (!out.empty() && out.front() >= 'a' && out.front() <= 'z') out.front() = static_cast<char>(out.front() - 'a' + 'A');
  return out;
}

// A scenario type as the scenario builder names it.
std::string scenario_type_words(std::string_view type) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kLabels{{
      {"climate_change", "Climate change"},
      {"land_use", "Land use change"},
      {"parameters", "Parameters"},
      {"water_use", "Water use"},
      {"inputs", "Period & inputs"},
      {"parameter_sensitivity", "Parameter ensemble"},
  }};
  for (const auto& [key, label] : kLabels)
    if (key == type) return std::string(label);
  return status_words(type);
}

}  // namespace

SectionResult scenarios(const SectionContext& context) {
  const std::optional<std::string> project(context.project_id);
  std::vector<scenarios::Scenario> listed;
  try {
    listed = scenarios::list_scenarios(*context.state.projects, project, std::nullopt);
  } catch (...) {
    return logged_failure("scenarios", "listing the scenarios", std::current_exception());
  }
  if (listed.empty()) return std::string("No scenarios yet.");

  std::vector<std::vector<std::string>> rows;
  for (const auto& s : listed)
    rows.push_back({s.name, scenario_type_words(s.scenario_type), status_words(s.last_run_status.value_or(s.status))});
  std::vector<Block> blocks{Block::table({"Scenario", "Type", "Last run"}, std::move(rows))};
  for (auto& note : water_use_notes(context, listed)) blocks.push_back(Block::note(std::move(note)));

  std::vector<scenarios::Batch> batches;
  try {
    batches = context.state.scenarios->find_batches(project, std::nullopt);
  } catch (...) {
    // The scenario table stands without the batch list.
    blocks.push_back(failure_note("The latest batch", logged_failure("scenarios", "listing the batches", std::current_exception())));
  }
  if (!batches.empty()) {
    const scenarios::Batch& newest = batches.front();
    const auto counts = newest.job_counts();
    blocks.push_back(Block::facts({
        {"Latest batch", newest.name},
        {"Status", status_words(newest.status)},
        {"Scenarios run", fmt::format("{} of {} ({} failed)", counts.complete, newest.jobs.size(), counts.failed)},
    }));
  }
  return blocks;
}

SectionResult warnings(const SectionContext& context) {
  diagnostics::OutputIntegrity integrity;
  try {
    integrity = diagnostics::check_output(*context.state.projects, context.project_id);
  } catch (...) {
    return logged_failure("warnings", "the output check", std::current_exception());
  }
  if (!integrity.output_dir_exists) return missing_run(context).value_or(std::string("Run the model first."));

  const auto& log = integrity.raven_log;
  std::vector<Block> blocks;
  if (const auto failure = run_failure(integrity))
    blocks.push_back(Block::text(fmt::format("The last run failed: {}", *failure)));
  if (!log) {
    // Without a finished run no log says anything of the model as it is.
    if (const auto missing = missing_run(context)) {
      if (blocks.empty()) return *missing;
      blocks.push_back(Block::text(*missing));
      return blocks;
    }
    if (blocks.empty()) blocks.push_back(Block::text("Raven reported no errors, warnings or advisories on the last run."));
    return with_run_note(context, std::move(blocks));
  }

  blocks.push_back(Block::facts({{"Errors", std::to_string(log->errors)},
                                 {"Warnings", std::to_string(log->warnings)},
                                 {"Advisories", std::to_string(log->advisories)}}));

  const bool entries_full = log->entries.size() >= raven_log::kRavenLogEntryLimit;
  std::vector<const raven_log::RavenLogLine*> entries;
  for (const auto& e : log->entries)
    if (e.severity != "debug") entries.push_back(&e);
  std::stable_sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) {
    return severity_order(*a) < severity_order(*b);
  });
  if (!entries.empty()) {
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 0; i < entries.size() && i < kWarningRows; ++i)
      rows.push_back({capitalised(entries[i]->severity), message_text(entries[i]->message)});
    blocks.push_back(Block::table({"Level", "Message"}, std::move(rows)));
  }
  if (const auto lines = listable_lines(*log, entries.size(), entries_full); lines > kWarningRows)
    blocks.push_back(Block::note(fmt::format("{} more not listed. See Raven_errors.txt.", lines - kWarningRows)));
  return with_run_note(context, std::move(blocks));
}

}  // namespace sections

}  // namespace tolvane::reporting
