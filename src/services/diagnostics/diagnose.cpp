// The diagnosis after a run: the stages in their fixed order over the project's output
// folder, then one verdict.
#include "core/app_error.hpp"
#include "core/text.hpp"
#include "services/diagnostics/post_run.hpp"
#include "services/diagnostics/run_notices.hpp"
#include "services/execution/run_output.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"
#include "services/model_runner/score.hpp"
#include "services/project_store/project_store.hpp"
#include "services/raven_log/raven_errors.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/output_files.hpp"
#include "services/results/output_tables.hpp"
#include "services/results/raven_diagnostics.hpp"

namespace tolvane::diagnostics {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kErrorsFile = "Raven_errors.txt";

std::optional<std::string> read_text(const fs::path& path) {
  try {
    return hydrograph_csv::read_output_text(path);
  } catch (const AppError&) {
    return std::nullopt;
  }
}

// The first line that begins with ERROR in any letter case, trimmed.
std::optional<std::string> first_error_line(std::string_view text) {
  while (!text.empty()) {
    auto line = text::trim(text::take_line(text));
    if (text::istarts_with_ascii(line, "ERROR")) return std::string(line);
  }
  return std::nullopt;
}

json::value copied(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v ? *v : json::value(nullptr);
}

// Raven's log summary, with its first error line added to the errors list.
json::value raven_log_stage(const fs::path& output_dir, const raven_log::OutsideFiles& outside, Findings& findings) {
  auto text = raven_log::read_raven_log(output_dir / kErrorsFile, outside);
  if (!text) return nullptr;
  auto issue = raven_log::raven_errors_issue(*text, kErrorsFile);
  if (!issue) return nullptr;
  auto first_error = first_error_line(*text);
  if (first_error) findings.errors.push_back("Raven: " + *first_error);
  json::object counts;
  if (const auto* c = issue->if_contains("counts"); c && c->is_object()) counts = c->get_object();
  json::object log;
  log["message"] = copied(*issue, "message");
  log["error_count"] = copied(counts, "error");
  log["warning_count"] = copied(counts, "warning");
  log["advisory_count"] = copied(counts, "advisory");
  log["first_error"] = first_error ? json::value(*first_error) : json::value(nullptr);
  return log;
}

bool text_is(const json::object& row, std::string_view key, std::string_view expected) {
  const auto* v = row.if_contains(key);
  return v && v->is_string() && v->get_string() == expected;
}

// The whole-run hydrograph row, else the first whole-run row, else the first row.
const json::object* chosen_row(const json::array& rows) {
  const json::object* all = nullptr;
  for (const auto& r : rows) {
    const auto* row = r.if_object();
    if (!row || !text_is(*row, "period", "ALL")) continue;
    if (text_is(*row, "kind", "HYDROGRAPH")) return row;
    if (!all) all = row;
  }
  if (all) return all;
  return rows.empty() ? nullptr : rows.front().if_object();
}

json::object raven_scores(const std::optional<fs::path>& diagnostics_file) {
  json::object metrics;
  if (!diagnostics_file) return metrics;
  auto text = read_text(*diagnostics_file);
  if (!text) return metrics;
  json::array rows = results::raven_diagnostics(*text);
  const json::object* row = chosen_row(rows);
  if (!row) return metrics;
  const auto* list = row->if_contains("metrics");
  if (!list || !list->is_array()) return metrics;
  for (const auto& m : list->get_array()) {
    const auto* metric = m.if_object();
    if (!metric) continue;
    const auto* name = metric->if_contains("name");
    if (!name || !name->is_string()) continue;
    metrics[name->get_string()] = copied(*metric, "value");
  }
  return metrics;
}

json::object performance_metrics(const fs::path& output_dir, const model_reader::Model& model,
                                 const results::PairOverrides& overrides,
                                 const std::optional<fs::path>& diagnostics_file) {
  if (auto score = model_runner::score_output(output_dir, model, overrides); score && !score->metrics.empty())
    return score->metrics;
  return raven_scores(diagnostics_file);
}

// The tables of the two files, held while the stages run: each stage asks for them, and
// each file is then read once.
std::vector<results::SharedTable> held_tables(const OutputFiles& files) {
  std::vector<results::SharedTable> held;
  for (const auto& file : {files.hydrographs, files.storage}) {
    if (!file) continue;
    try {
      held.push_back(results::output_tables().read(*file));
    } catch (const AppError&) {
      // The stages say why the file cannot be read.
    }
  }
  return held;
}

json::array texts(const std::vector<std::string>& list) {
  json::array out;
  for (const auto& s : list) out.emplace_back(s);
  return out;
}

std::string_view status_of(const Findings& f) {
  if (!f.errors.empty()) return "errors";
  if (!f.warnings.empty()) return "warnings";
  return "ok";
}

// Which checks of the output had output to check: after a run that stopped early, the flow
// and storage checks found no file and say nothing either way ("checked" false), while
// Raven's own log is always read. "run_failed" is Raven's log holding errors.
json::object output_checked(const OutputFiles& files, const json::value& raven_log) {
  const bool hydrographs = files.hydrographs.has_value();
  const bool storage = files.storage.has_value();
  bool failed = false;
  if (const auto* log = raven_log.if_object())
    if (const auto* n = log->if_contains("error_count"); n && n->is_number()) failed = n->to_number<double>() > 0;
  json::object o;
  o["run_failed"] = failed;
  o["hydrographs"] = hydrographs;
  o["storage"] = storage;
  o["numbers"] = hydrographs || storage;
  return o;
}

}  // namespace

json::object diagnose(const project_store::ProjectStore& store, std::string_view project_id) {
  const model_reader::Model model = model_reader::read_project(store, project_id);
  // The diagnosis is of the last run: its files are kept beside the results when it did not
  // complete, and the completed run's output must not pass for what it wrote.
  const fs::path last_run = execution::last_run_folder(store.output_dir(project_id));
  auto diagnostics_file = results::find_diagnostics_file(last_run);

  Findings findings;
  json::value raven_log = raven_log_stage(last_run, raven_log::outside_files_of_project(store, project_id), findings);
  const auto notices = diagnostics::run_notices(store, project_id, last_run, !findings.errors.empty());
  for (const auto& n : notices) (n.severity == "error" ? findings.errors : findings.warnings).emplace_back(n.message);
  auto absence = MissingHydrographs::NotRun;
  if (!notices.empty()) absence = MissingHydrographs::Explained;
  else if (diagnostics_file) absence = MissingHydrographs::RavenScores;
  // The stages read the same two files: they are looked for once.
  const OutputFiles files = OutputFiles::of(last_run);
  const auto held = held_tables(files);
  HydrographResult hydrographs = hydrograph_checks(files, absence, findings);
  bool non_finite = non_finite_scan(files, findings);
  StorageResult storage = storage_checks(files, findings);
  json::object metrics =
      performance_metrics(last_run, model, results::pair_overrides_or_none(store, project_id), diagnostics_file);

  const auto errors = static_cast<std::uint64_t>(findings.errors.size());
  const auto warnings = static_cast<std::uint64_t>(findings.warnings.size());
  json::array all = texts(findings.errors);
  for (const auto& w : findings.warnings) all.emplace_back(w);

  json::object checked = output_checked(files, raven_log);
  json::object o;
  o["status"] = status_of(findings);
  o["error_count"] = errors;
  o["warning_count"] = warnings;
  o["info"] = texts(findings.info);
  json::object qa;
  qa["error_count"] = errors;
  qa["warning_count"] = warnings;
  qa["errors"] = texts(findings.errors);
  qa["warnings"] = texts(findings.warnings);
  o["tolvane_qa"] = std::move(qa);
  o["raven_log"] = std::move(raven_log);
  o["hydrograph_analysis"] = hydrographs.to_json();
  o["water_balance_analysis"] = std::move(storage.water_balance_analysis);
  o["numerical_stability"] = json::object{{"has_non_finite_values", non_finite}};
  o["performance_metrics"] = std::move(metrics);
  o["storage_analysis"] = std::move(storage.storage_analysis);
  o["findings"] = std::move(all);
  o["summary"] = std::to_string(errors) + " errors, " + std::to_string(warnings) + " warnings";
  o["checked"] = std::move(checked);
  return o;
}

}  // namespace tolvane::diagnostics
