/*
 * Collects one summary of a project as ordered label and value lines and renders it either as
 * plain text or as a Markdown list. Both entry points follow the same path: read_summary gathers
 * everything, the content is formatted in memory, and write_summary stores it last, so a failure
 * while reading leaves an earlier summary file as it was. Nothing is kept between calls, and each
 * format has one fixed file name, so a new summary replaces the previous one of its kind.
 */
#include "services/reporting/quick_reports.hpp"

#include "core/app_error.hpp"
#include "core/file_env.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "services/project_store/project_store.hpp"
#include "services/report_documents/markdown.hpp"
#include "services/report_documents/user_text.hpp"
#include "services/reporting/report_folder.hpp"
#include "services/reporting/run_state.hpp"
#include "services/reporting/sections.hpp"
#include "services/reporting/wording.hpp"
#include "services/results/gauges.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/metrics.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::reporting {

namespace fs = std::filesystem;

namespace {

// The headline scores of a summary, each with its unit where it has one.
constexpr std::pair<std::string_view, std::string_view> kScores[] = {
    {"NSE", ""}, {"KGE", ""}, {"PBIAS", " %"}, {"RMSE", " m\u00b3/s"}};

struct Summary {
  std::string title;
  // A vector rather than a map, because the lines are printed in the order they were added. Values
  // carry no Markdown escaping; that is applied when the list is rendered.
  std::vector<std::pair<std::string, std::string>> lines;  // label, value
};

// "Sub1 (subbasin 1), observed flows from Salmon_Qobs.rvt".
std::string gauge_text(const project_store::ProjectStore& store, std::string_view project_id, const results::PairScore& pair) {
  // Without the model folder the gauge goes by its subbasin id alone.
  const auto model = model_reader::read_project_or_empty(store, project_id);
  std::string out = fmt::format("subbasin {}", pair.subbasin_id);
  // A name that is empty or equal to the id keeps the plain form: id "1" named "Sub1" gives "Sub1
  // (subbasin 1)", while id "1" named "1" stays "subbasin 1".
  for (const auto& b : results::read_subbasins(model))
    if (b.id == pair.subbasin_id && !b.name.empty() && b.name != pair.subbasin_id)
      out = fmt::format("{} (subbasin {})", report_documents::shown_name(b.name), report_documents::shown_name(pair.subbasin_id));
  // The file recorded with the score takes precedence over the model's own list below, and only
  // its last path component is shown: "obs/Salmon_Qobs.rvt" reads "Salmon_Qobs.rvt".
  if (pair.observed_file)
    return fmt::format("{}, observed flows from {}", out,
                       report_documents::shown_name(fs::path(*pair.observed_file).filename().string()));
  for (const auto& [id, file] : hydrograph_observation_files(model))
    if (id == pair.subbasin_id) return fmt::format("{}, observed flows from {}", out, file);
  return out;
}

// Why the run has no headline scores.
std::string missing_reason(const RunState& run, const results::PeriodMetrics& metrics) {
  if (run.kind == RunState::Kind::Missing) return "the model has not been run";
  // The message is reshaped to sit inside "not available (...)": "No flows found." becomes "no
  // flows found". The empty checks guard back() and [0], which are undefined on an empty string.
  if (metrics.message) {
    std::string reason(text::trim(*metrics.message));
    if (!reason.empty() && reason.back() == '.') reason.pop_back();
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    return reason;
  }
  return "the run has no observed flows to score it against";
}

Summary read_summary(const project_store::ProjectStore& store, const execution::ExecutionHub* runs, std::string_view project_id) {
  const project_store::Project project = store.load(project_id);
  const RunState run = read_run_state(store, runs, project_id);
  const auto metrics = results::period_metrics(store, project_id, std::nullopt);
  const auto series = results::read_hydrograph_table(store, project_id)->columns.size();

  Summary out;
  out.title = "Tolvane Report";
  out.lines.emplace_back("Project", report_documents::isolated(project.name));
  out.lines.emplace_back("Model type", project.model_type);
  // The fixed sentence needs both conditions: a project with no run to show but a failed one on
  // record still reports it through notice().
  out.lines.emplace_back("Run", run.kind == RunState::Kind::Missing && !run.failed_run
                                    ? std::string("This model has not been run.")
                                    : run.notice());
  const auto* pair = metrics.default_pair();
  const auto& scores = metrics.headline();
  out.lines.emplace_back("Gauge", pair ? gauge_text(store, project_id, *pair)
                                       : fmt::format("not available ({})", missing_reason(run, metrics)));
  out.lines.emplace_back("Series", std::to_string(series));
  // Scores are looked up one by one, so a missing one gives its reason without hiding the others,
  // and the summary has the same nine lines for every project. The unit brings its own leading
  // space: a PBIAS shown as 4.2 reads "4.2 %".
  for (const auto& [name, unit] : kScores) {
    const auto value = results::metric_value(scores, name);
    out.lines.emplace_back(std::string(name), value ? wording::number(*value) + std::string(unit)
                                                    : fmt::format("not available ({})", missing_reason(run, metrics)));
  }
  return out;
}

// Written last, through the atomic write: two requests at once leave one whole file.
fs::path write_summary(const project_store::ProjectStore& store, std::string_view project_id, std::string_view name,
                       std::string_view content) {
  // Must stay a named local: it lives until the return, so choosing the folder, creating it and
  // writing the file all happen under one hold.
  const auto gate = store.hold_existing_project(project_id);
  const fs::path dir = summary_dir(store, project_id);
  // Needed for the fallback, since reports_dir only names its folder and does not create it.
  store.env().make_folder(dir);
  const fs::path path = dir / name;
  store.env().write(path, content);
  return path;
}

}  // namespace

fs::path summary_dir(const project_store::ProjectStore& store, std::string_view project_id) {
  const fs::path output = store.workspace(project_id) / "output";
  std::error_code ec;
  // equivalent compares the folders themselves, not their spelling, so an "output" that links to
  // the model folder is not taken as apart and the summary stays out of the model's files.
  const bool apart = fs::is_directory(output, ec) && !fs::equivalent(output, store.model_dir(project_id), ec);
  return apart ? output : reports_dir(store, project_id);
}

json::object generate_text_report(const project_store::ProjectStore& store, const execution::ExecutionHub* runs, std::string_view project_id) {
  const auto summary = read_summary(store, runs, project_id);
  std::string content = summary.title + "\n===================\n";
  for (const auto& [label, value] : summary.lines) content += fmt::format("{}: {}\n", label, value);
  const fs::path path = write_summary(store, project_id, "tolvane_report.txt", content);
  json::object answer;
  answer["format"] = "text";
  answer["path"] = project_store::path_text(path);
  answer["content"] = content;
  // A fixed list, not derived from report_documents::Format, so a change to the formats has to be
  // repeated here.
  answer["formats_available"] = json::array{"text", "markdown", "pdf", "docx", "pptx"};
  return answer;
}

json::object generate_markdown_report(const project_store::ProjectStore& store, const execution::ExecutionHub* runs,
                                      std::string_view project_id) {
  // Read afresh on each call, so a text and a Markdown summary requested one after the other can
  // differ if a run ends in between.
  const auto summary = read_summary(store, runs, project_id);
  // The title goes in unescaped because read_summary sets it to a constant; one taken from user
  // data would need markdown_text like the lines below.
  std::string content = "# " + summary.title + "\n\n";
  // Names come from users' files: each reads as itself, never as HTML or Markdown.
  for (const auto& [label, value] : summary.lines)
    content += fmt::format("- **{}:** {}\n", report_documents::markdown_text(label, true),
                           report_documents::markdown_text(value, true));
  const fs::path path = write_summary(store, project_id, "tolvane_report.md", content);
  json::object answer;
  answer["format"] = "markdown";
  answer["path"] = project_store::path_text(path);
  answer["content"] = content;
  return answer;
}

}  // namespace tolvane::reporting
