// The scenario comparison: each scenario's last completed run scored, summarised and
// thinned for display beside the project's latest run.
#include "services/scenarios/comparison.hpp"

#include "core/app_error.hpp"
#include "core/parallel.hpp"
#include "core/text.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"
#include "services/project_store/project_store.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/pair_scores.hpp"
#include "services/model_changes/modifications.hpp"
#include "services/model_changes/water_use/water_supply.hpp"
#include "services/model_changes/water_use/water_use.hpp"
#include "services/scenarios/gauge_run.hpp"
#include "services/scenarios/job_output.hpp"
#include "services/scenarios/run_period.hpp"
#include "services/scenarios/records.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <vector>

namespace tolvane::scenarios {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBaselineName = "Baseline (latest project run)";

std::string not_completed_warning(const Scenario& s) {
  const std::string_view status = s.last_run_status ? std::string_view(*s.last_run_status) : std::string_view();
  if (status == "failed") {
    const std::string_view error = s.last_error ? text::trim(*s.last_error) : std::string_view();
    if (!error.empty()) return fmt::format("Last run failed: {}", error);
    return "Last run failed \u2014 check its batch job, then run it again.";
  }
  if (status == "complete") return "Its run output is missing \u2014 run it again from Batch.";
  return "Not run yet \u2014 run it from Batch first.";
}

json::value optional_text(const std::optional<std::string>& text) {
  return text ? json::value(*text) : json::value(nullptr);
}

}  // namespace

std::optional<std::string> model_files_now(const project_store::ProjectStore& store, std::string_view project_id) {
  try {
    return model_files_digest(store.model_dir(project_id), store.load(project_id).primary_rvi);
  } catch (const std::exception&) {
    return std::nullopt;  // a model that cannot be read now is compared with nothing
  }
}

std::optional<bool> on_other_files(const Scenario& s, const std::optional<std::string>& model_files) {
  if (s.last_run_status != "complete" || !s.last_run_model_files || !model_files) return std::nullopt;
  return *s.last_run_model_files != *model_files;
}

std::optional<std::string> other_files_note(const std::vector<std::string>& names) {
  if (names.empty()) return std::nullopt;
  const bool one = names.size() == 1;
  return fmt::format("{} {} made on other model files than the baseline's: the model was changed after {}, so {} "
                     "from another model. Run {} again to compare on one model.",
                     text::join_words(names, "and"), one ? "was" : "were", one ? "that run" : "those runs",
                     one ? "it comes" : "they come", one ? "it" : "them");
}

namespace {

// One scenario's entry with its own warnings, built as the comparison describes a run.
struct Entry {
  json::object entry;
  std::vector<std::string> warnings;
  json::value gauge = nullptr;  // the gauge the run was judged at
  json::array gauges;           // the run's gauges
  std::optional<HydrographLine> line;  // drawn with the other runs' once all are read
};

// Why the water-use summary leaves out a withdrawal of the scenario, one sentence per
// subbasin Raven doesn't report; none when the model can't be read.
std::vector<std::string> unsummarised_withdrawals(const project_store::ProjectStore& store, const Scenario& s) {
  try {
    const auto use = model_changes::water_use::water_use_from(s.parameters);
    if (use.withdrawals.empty()) return {};
    return model_changes::water_use::unsummarised_withdrawals(model_reader::read_project(store, s.base_project_id),
                                                                use.withdrawals);
  } catch (const std::exception&) {
    return {};
  }
}

Entry describe_run(const project_store::ProjectStore& store, const Scenario& s, const std::vector<std::string>& names,
                   bool include_hydrographs, std::optional<std::string_view> gauge,
                   const std::optional<std::string>& model_files) {
  Entry out;
  const bool changes = model_changes::changes_conditions(s.scenario_type, s.parameters);
  json::object scores, counts;
  json::value flow_summary = nullptr, water_use = nullptr, period = nullptr, step = nullptr;
  if (auto folder = completed_output(store, s)) {
    const fs::path model_dir = store.model_dir(s.base_project_id);
    const model_reader::Model model = model_reader::read_project(store, s.base_project_id);
    // One reading of the run's hydrograph file serves its score, flows and hydrograph.
    const auto run = gauge_run(*folder, model_dir, model, gauge);
    if (run) {
      out.gauge = run->gauge.to_json();
      out.gauges = run->gauges;
    }
    if (!changes) {
      const auto score = run && run->gauge.observed
                             ? model_runner::score_columns(*run->table, *run->gauge.observed, *run->gauge.simulated, model)
                             : std::nullopt;
      if (score) {
        for (const auto& name : names) {
          if (scores.contains(name)) continue;
          const json::value* value = json::find(score->metrics, name);
          scores[name] = value ? *value : json::value(nullptr);
          if (const json::value* days = value ? json::find(score->counts, name) : nullptr) counts[name] = *days;
        }
      } else {
        out.warnings.emplace_back("No observed flow overlaps this run, so fit metrics can't be computed.");
      }
    }
    if (run) {
      if (const auto minutes = results::step_minutes(*run->table)) step = *minutes;
      const auto simulated = run->simulated();
      flow_summary = scenarios::flow_summary(simulated);
      if (auto p = run_period(simulated.timestamps, simulated.first_step)) period = std::move(*p);
      const auto* observed = run->gauge.observed && !run->gauge.observed->file ? run->gauge.observed : nullptr;
      if (include_hydrographs) out.line = hydrograph_line(simulated, observed, model_dir);
    }
    water_use = model_changes::water_use::water_use_summary(*folder);
  } else {
    out.warnings.push_back(not_completed_warning(s));
  }
  for (auto& sentence : unsummarised_withdrawals(store, s)) out.warnings.push_back(std::move(sentence));
  for (const auto& name : names)
    if (!scores.contains(name)) scores[name] = nullptr;

  json::object& e = out.entry;
  e["id"] = s.id;
  e["name"] = s.name;
  e["type"] = s.scenario_type;
  e["parameters"] = s.parameters;
  e["last_run_status"] = optional_text(s.last_run_status);
  e["last_error"] = s.last_run_status == "failed" ? optional_text(s.last_error) : json::value(nullptr);
  e["metrics"] = std::move(scores);
  e["metric_counts"] = std::move(counts);
  e["step_minutes"] = std::move(step);
  e["fit_applicable"] = !changes;
  e["fit_note"] = changes ? json::value(kFitNote) : json::value(nullptr);
  e["flow_summary"] = std::move(flow_summary);
  e["water_use"] = std::move(water_use);
  e["period"] = std::move(period);
  e["hydrograph"] = nullptr;
  const auto other = on_other_files(s, model_files);
  e["model_files"] = other ? json::value(*other ? "other" : "same") : json::value(nullptr);
  json::array warnings;
  for (const auto& w : out.warnings) warnings.emplace_back(w);
  e["warnings"] = std::move(warnings);
  return out;
}

}  // namespace

std::optional<fs::path> completed_output(const project_store::ProjectStore& store, const Scenario& scenario) {
  if (scenario.last_run_status != "complete") return std::nullopt;
  try {
    fs::path folder = output_dir(store, scenario);
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return folder;
  } catch (const std::exception&) {
    // A scenario whose folder can't be named has no output to show.
  }
  return std::nullopt;
}

namespace {

struct BaselineRun {
  json::value flow_summary;
  model_runner::SimulatedSeries series;
  json::object gauge;
  json::array gauges;
  fs::path model_dir;
};

std::optional<BaselineRun> baseline_run(const project_store::ProjectStore& projects, std::string_view project_id,
                                        std::optional<std::string_view> gauge) {
  fs::path output;
  model_reader::Model model;
  try {
    output = projects.output_dir(project_id);
    model = model_reader::read_project(projects, project_id);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const auto run = gauge_run(output, std::nullopt, model, gauge);
  if (!run) return std::nullopt;
  auto series = run->simulated();
  json::value summary = flow_summary(series);
  if (summary.is_null()) return std::nullopt;
  return BaselineRun{std::move(summary), std::move(series), run->gauge.to_json(), run->gauges, model.model_dir};
}

json::object baseline_json(BaselineRun& run, json::value hydrograph) {
  json::object b;
  b["name"] = kBaselineName;
  b["flow_summary"] = std::move(run.flow_summary);
  auto period = run_period(run.series.timestamps, run.series.first_step);
  b["period"] = period ? json::value(std::move(*period)) : json::value(nullptr);
  // The line the scenarios' hydrographs are read against.
  if (!hydrograph.is_null()) b["hydrograph"] = std::move(hydrograph);
  return b;
}

// "metrics" and "metric_directions": the metrics compared, in order, and which way is better.
void add_metric_names(json::object& answer, const std::vector<std::string>& names) {
  json::array metric_list;
  json::object directions;
  for (const auto& n : names) {
    metric_list.emplace_back(n);
    directions[n] = metric_direction(n);
  }
  answer["metrics"] = std::move(metric_list);
  answer["metric_directions"] = std::move(directions);
}

}  // namespace

std::optional<json::value> baseline_flow_summary(const project_store::ProjectStore& store, std::string_view project_id,
                                                 std::optional<std::string_view> gauge) {
  auto run = baseline_run(store, project_id, gauge);
  if (!run) return std::nullopt;
  return std::move(run->flow_summary);
}

namespace {

// Each id's scenario, or none where it can't be found.
std::vector<std::optional<Scenario>> find_scenarios(const project_store::ProjectStore& store,
                                                    const std::vector<std::string>& scenario_ids) {
  std::vector<std::optional<Scenario>> found(scenario_ids.size());
  for (std::size_t i = 0; i < scenario_ids.size(); ++i) {
    try {
      found[i] = find(store, scenario_ids[i]);
    } catch (const std::exception&) {
      // Reported as not found, in its place among the warnings.
    }
  }
  return found;
}

// What the comparison reads: each found scenario's run, in the order of the ids, and the
// baseline of the first found scenario's project.
struct ComparedRuns {
  std::vector<std::optional<Entry>> entries;
  std::optional<BaselineRun> baseline;
};

ComparedRuns read_runs(const project_store::ProjectStore& store, const std::vector<std::optional<Scenario>>& found,
                       const std::vector<std::string>& names, bool include_hydrographs,
                       std::optional<std::string_view> gauge) {
  // Only the first found scenario's project gives the baseline.
  const auto first_found = std::find_if(found.begin(), found.end(), [](const auto& s) { return s.has_value(); });
  // The files the baseline ran on: the model's as they are now (a baseline older than them
  // is said apart, with Run baseline).
  const std::optional<std::string> model_files =
      first_found != found.end() ? model_files_now(store, (*first_found)->base_project_id) : std::nullopt;

  // Each scenario reads its own files, and the baseline its project's: they are read side
  // by side, and the first failure in the order of the ids is the answer, as if they had
  // been read one after the other.
  ComparedRuns runs;
  runs.entries.resize(found.size());
  std::vector<std::exception_ptr> failures(found.size() + 1);
  parallel::for_each_index(found.size() + 1, [&](std::size_t i) {
    try {
      if (i == found.size()) {
        if (first_found != found.end()) runs.baseline = baseline_run(store, (*first_found)->base_project_id, gauge);
        return;
      }
      if (!found[i]) return;
      runs.entries[i] = describe_run(store, *found[i], names, include_hydrographs, gauge, model_files);
    } catch (...) {
      failures[i] = std::current_exception();
    }
  });
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
  return runs;
}

// The hydrographs of the baseline and of every run, thinned on one set of dates so that each
// run has a point wherever another has one; put into the runs' entries, the baseline's
// answered (null without one).
json::value draw_hydrographs(ComparedRuns& runs) {
  std::optional<HydrographLine> baseline;
  if (runs.baseline) baseline = hydrograph_line(runs.baseline->series, nullptr, runs.baseline->model_dir);
  std::vector<const HydrographLine*> lines;
  if (baseline) lines.push_back(&*baseline);
  for (const auto& e : runs.entries)
    if (e && e->line) lines.push_back(&*e->line);
  if (lines.empty()) return nullptr;
  std::vector<json::object> drawn = thinned_together(lines);
  std::size_t next = baseline ? 1 : 0;
  for (auto& e : runs.entries)
    if (e && e->line) e->entry["hydrograph"] = std::move(drawn[next++]);
  return baseline ? json::value(std::move(drawn.front())) : json::value(nullptr);
}

// The gauge every run was judged at (the one asked for, else each run's outlet), and the
// gauges of the run that names it.
struct JudgedGauge {
  json::value gauge = nullptr;
  json::array gauges;
};

JudgedGauge judged_gauge(const ComparedRuns& runs) {
  JudgedGauge judged;
  if (runs.baseline) judged = {runs.baseline->gauge, runs.baseline->gauges};
  for (const auto& e : runs.entries)
    if (judged.gauge.is_null() && e && !e->gauge.is_null()) judged = {e->gauge, e->gauges};
  return judged;
}

// The scenarios' entries and table rows in the order of the ids, their warnings (one for an
// id not found), and the names of those run on other model files than the baseline's.
struct ScenarioLists {
  json::array scenarios, table, warnings;
  std::vector<std::string> other_files;
};

ScenarioLists scenario_lists(const std::vector<std::optional<Scenario>>& found,
                             const std::vector<std::string>& scenario_ids, std::vector<std::optional<Entry>>& entries) {
  ScenarioLists lists;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!found[i]) {
      lists.warnings.emplace_back(fmt::format("Scenario {} not found", scenario_ids[i]));
      continue;
    }
    Entry& e = *entries[i];
    if (e.entry.at("model_files") == "other") lists.other_files.push_back(found[i]->name);
    for (const auto& w : e.warnings) lists.warnings.emplace_back(fmt::format("{}: {}", found[i]->name, w));
    json::object row = e.entry.at("metrics").as_object();
    row["scenario"] = found[i]->name;
    lists.table.emplace_back(std::move(row));
    lists.scenarios.emplace_back(std::move(e.entry));
  }
  return lists;
}

}  // namespace

json::object compare(const project_store::ProjectStore& store, const std::vector<std::string>& scenario_ids,
                     const std::vector<std::string>& metrics, bool include_hydrographs,
                     std::optional<std::string_view> gauge) {
  const std::vector<std::string> names = metric_names(metrics);
  const std::vector<std::optional<Scenario>> found = find_scenarios(store, scenario_ids);
  ComparedRuns runs = read_runs(store, found, names, include_hydrographs, gauge);
  json::value baseline_hydrograph = include_hydrographs ? draw_hydrographs(runs) : json::value(nullptr);
  JudgedGauge judged = judged_gauge(runs);
  ScenarioLists lists = scenario_lists(found, scenario_ids, runs.entries);

  json::object answer;
  answer["baseline"] =
      runs.baseline ? json::value(baseline_json(*runs.baseline, std::move(baseline_hydrograph))) : json::value(nullptr);
  answer["scenarios"] = std::move(lists.scenarios);
  add_metric_names(answer, names);
  answer["comparison_table"] = std::move(lists.table);
  answer["best_performers"] = best_performers(answer.at("scenarios").as_array(), names);
  const std::optional<std::string> note = other_files_note(lists.other_files);
  answer["other_files_note"] = optional_text(note);
  if (note) lists.warnings.emplace_back(*note);
  answer["warnings"] = std::move(lists.warnings);
  answer["gauge"] = std::move(judged.gauge);
  answer["gauges"] = std::move(judged.gauges);
  return answer;
}

}  // namespace tolvane::scenarios
