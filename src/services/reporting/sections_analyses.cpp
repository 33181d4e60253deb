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
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <utility>

namespace tolvane::reporting {

using report_documents::Block;
using report_documents::Chart;
using report_documents::format_number;
using namespace section_text;

namespace {

constexpr std::size_t kWarningRows = 40;

const json::object kEmpty;

const json::object& object_or_empty(const json::value* v) { return v && v->is_object() ? v->as_object() : kEmpty; }

std::string capitalised(std::string_view text) {
  std::string out(text);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::string optional_number(const std::optional<double>& v) { return v ? format_number(*v) : std::string(kDash); }

// "2025-03-01 14:02 UTC".
std::string minutes_utc(timefmt::TimePoint tp) {
  const std::string t = timefmt::format(tp, timefmt::Offset::Z, timefmt::Fraction::Seconds);
  return t.substr(0, 10) + " " + t.substr(11, 5) + " UTC";
}

// The finished session the report shows: the first completed one with a best objective,
// else the first other finished one with a best objective.
const json::object* chosen_session(const json::array& sessions) {
  const json::object* first_kept = nullptr;
  for (const auto& v : sessions) {
    if (!v.is_object()) continue;
    const auto& s = v.as_object();
    const auto* best = s.if_contains("best_objective");
    const auto status = text_at(s, "status");
    if (!best || !best->is_number() || (status && calibration::is_live_status(*status))) continue;
    if (status == "completed") return &s;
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

std::int64_t rank_of(const json::value& v) {
  if (v.is_int64()) return v.as_int64();
  if (v.is_uint64() && v.as_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v.as_uint64());
  return std::numeric_limits<std::int64_t>::max();
}

std::string index_cell(const json::object& results, std::string_view key, std::string_view parameter) {
  const auto* names = results.if_contains("parameter_names");
  const auto* indices = object_or_empty(results.if_contains("indices")).if_contains(key);
  if (!names || !names->is_array() || !indices || !indices->is_array()) return std::string(kDash);
  const auto& list = names->as_array();
  const auto at = std::find_if(list.begin(), list.end(), [&](const json::value& n) {
    return n.is_string() && std::string_view(n.as_string()) == parameter;
  });
  const auto position = static_cast<std::size_t>(at - list.begin());
  if (at == list.end() || position >= indices->as_array().size()) return std::string(kDash);
  const auto& value = indices->as_array()[position];
  return value.is_number() ? format_number(value.to_number<double>()) : std::string(kDash);
}

int severity_order(const json::object& entry) {
  const auto severity = text_at(entry, "severity");
  if (severity == "error") return 0;
  if (severity == "warning") return 1;
  return 2;
}

std::string level_text(const json::object& entry) {
  const auto severity = text_at(entry, "severity");
  if (!severity || severity->empty() || static_cast<unsigned char>((*severity)[0]) >= 0x80) return "";
  return capitalised(*severity);
}

// How many lines of the log the table could list: its entries, or the counted errors,
// warnings and advisories when the entries stopped at their limit.
std::size_t listable_lines(const json::object* counts, std::size_t entries, bool entries_full) {
  if (!entries_full || !counts) return entries;
  std::size_t counted = 0;
  for (const std::string_view key : {"error", "warning", "advisory"})
    if (const auto* n = counts->if_contains(key); n && n->is_number() && n->to_number<double>() > 0)
      counted += static_cast<std::size_t>(n->to_number<double>());
  return std::max(entries, counted);
}

// The error of a failed last run that Raven's log does not tell, as the integrity check
// notes it: Raven stopped before writing anything but its banner, or was stopped.
std::optional<std::string_view> run_failure(const diagnostics::OutputIntegrity& integrity) {
  for (const auto& i : integrity.issues)
    if (i.is_object() && text_at(i.as_object(), "source") == "run" && text_at(i.as_object(), "severity") == "error")
      return text_at(i.as_object(), "message");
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
  json::object listed;
  try {
    listed = context.state.calibration->list_for_project(store, context.project_id);
  } catch (...) {
    return logged_failure("calibration", "listing the calibrations", std::current_exception());
  }
  const auto* sessions = listed.if_contains("sessions");
  const json::object* entry = sessions && sessions->is_array() ? chosen_session(sessions->as_array()) : nullptr;
  if (!entry) return std::string("No finished calibration yet.");

  CalibrationSession session;
  try {
    session = context.state.calibration->load(store, text_or_empty(*entry, "calibration_id"));
  } catch (...) {
    return logged_failure("calibration", "loading the calibration", std::current_exception());
  }

  std::vector<Block> blocks{Block::facts({
      {"Algorithm", session.algorithm},
      {"Objective", session.objective_function},
      {"Status", capitalised(session.status)},
      {"Model runs", fmt::format("{} of {}", session.current_iteration, session.max_iterations)},
      {"Best objective", format_number(entry->at("best_objective").to_number<double>())},
      {"Started", minutes_utc(session.created_at)},
      {"Applied to the model", session.parameters_applied ? "Yes" : "No"},
  })};
  if (context.include_tables && !session.parameters.empty()) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& p : session.parameters) {
      const auto* best = session.best_parameters.if_contains(p.name);
      rows.push_back({p.name, format_number(p.lower), format_number(p.upper), optional_number(p.initial),
                      best && best->is_number() ? format_number(best->to_number<double>()) : std::string(kDash)});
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
  const auto& results = object_or_empty(result.if_contains("results"));
  const auto* rankings = results.if_contains("rankings");
  if (!rankings || !rankings->is_object() || rankings->as_object().empty())
    return std::string("The last sensitivity analysis has no rankings.");

  const auto method = text_at(results, "method");
  const auto column = index_column(method);
  std::vector<std::pair<std::string_view, std::int64_t>> ranked;
  for (const auto& kv : rankings->as_object()) ranked.emplace_back(kv.key(), rank_of(kv.value()));
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second < b.second; });

  std::vector<std::vector<std::string>> rows;
  for (const auto& [name, rank] : ranked)
    rows.push_back({std::to_string(rank), std::string(name), index_cell(results, column.key, name)});
  return std::vector<Block>{
      Block::facts({{"Analysis", std::string(text_at(result, "summary").value_or(method.value_or("")))},
                    {"Model runs", json_text(results.if_contains("n_samples"))}}),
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

  const json::object* log = nullptr;
  for (const auto& i : integrity.issues)
    if (i.is_object() && text_at(i.as_object(), "source") == "raven_errors") {
      log = &i.as_object();
      break;
    }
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

  const auto* counts = log->if_contains("counts");
  const auto* count_object = counts && counts->is_object() ? &counts->as_object() : nullptr;
  const auto count = [&](std::string_view key) {
    return json_text(count_object ? count_object->if_contains(key) : nullptr);
  };
  blocks.push_back(
      Block::facts({{"Errors", count("error")}, {"Warnings", count("warning")}, {"Advisories", count("advisory")}}));

  std::vector<const json::object*> entries;
  bool entries_full = false;
  if (const auto* list = log->if_contains("entries"); list && list->is_array()) {
    entries_full = list->as_array().size() >= raven_log::kRavenLogEntryLimit;
    for (const auto& e : list->as_array()) {
      const auto& entry = object_or_empty(&e);
      if (text_at(entry, "severity") != "debug") entries.push_back(&entry);
    }
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const json::object* a, const json::object* b) { return severity_order(*a) < severity_order(*b); });
  if (!entries.empty()) {
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 0; i < entries.size() && i < kWarningRows; ++i)
      rows.push_back({level_text(*entries[i]), message_text(text_or_empty(*entries[i], "message"))});
    blocks.push_back(Block::table({"Level", "Message"}, std::move(rows)));
  }
  if (const auto lines = listable_lines(count_object, entries.size(), entries_full); lines > kWarningRows)
    blocks.push_back(Block::note(fmt::format("{} more not listed. See Raven_errors.txt.", lines - kWarningRows)));
  return with_run_note(context, std::move(blocks));
}

}  // namespace sections

}  // namespace tolvane::reporting
