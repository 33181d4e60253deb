/*
 * Gathers a project's results into a report document, which is then returned as JSON or written to
 * a file. assemble() loads the project, reads what the sections share into one SectionContext,
 * builds a result for each catalogue entry and moves the requested ones into the document, before
 * the chart colours and the names are set. A section's result is either a list of blocks or the
 * reason why there are none, and both the catalogue record and the document are made from it.
 * preview() returns the document with the catalogue and the run state, while generate() also
 * converts the dates, refuses an empty document and writes the file.
 */
#include "services/reporting/assembly.hpp"

#include "core/app_error.hpp"
#include "core/file_env.hpp"
#include "core/ids.hpp"
#include "core/time.hpp"
#include "core/text.hpp"
#include "services/calibration/sensitivity/store.hpp"
#include "services/project_store/project_store.hpp"
#include "services/report_documents/user_text.hpp"
#include "services/reporting/report_file.hpp"
#include "services/reporting/report_folder.hpp"
#include "services/reporting/sections.hpp"
#include "services/results/gauges.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/metrics.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

namespace tolvane::reporting {

namespace fs = std::filesystem;
using report_documents::Block;
using report_documents::Chart;
using report_documents::Document;
using report_documents::Format;
using report_documents::ReportType;
using section_text::logged_failure;

namespace {

// What the sections share, read once per report; a reader that fails leaves its part empty.
SectionContext read_context(const SectionInputs& inputs, std::string_view project_id,
                            const report_documents::ReportOptions& options,
                            const std::optional<json::value>& sensitivity) {
  // The values follow the order of SectionContext's members. The empty table stands in from the
  // start, so the pointer can still be followed further down when reading the hydrographs throws.
  SectionContext context{inputs,
                         std::string(project_id),
                         std::make_shared<const hydrograph_csv::Table>(),
                         {},
                         std::nullopt,
                         options.include_charts,
                         options.include_tables,
                         read_run_state(inputs.projects, inputs.runs, project_id)};
  try {
    context.hydrographs = results::read_hydrograph_table(inputs.projects, project_id);
    // StepDays is made only for steps shorter than a day, that is 1440 minutes: an hourly run (60)
    // gets it, a daily one does not.
    context.step_minutes = results::step_minutes(*context.hydrographs);
    if (context.step_minutes && *context.step_minutes < 24 * 60)
      context.step_days = std::make_shared<const StepDays>(context.hydrographs->timestamps);
  } catch (...) {
    context.run_read_failure = logged_failure("performance", "reading the run's hydrographs", std::current_exception());
  }
  try {
    context.metrics = results::period_metrics(inputs.projects, project_id, std::nullopt);
  } catch (...) {
    // The cause is kept only if the hydrographs gave none, so a failure of the first read is not
    // replaced by one that may follow from it.
    auto cause = logged_failure("performance", "computing the scores", std::current_exception());
    if (!context.run_read_failure) context.run_read_failure = std::move(cause);
  }
  // Without the model folder the gauges go unnamed.
  context.model = model_reader::read_project_or_empty(inputs.projects, project_id);
  context.subbasins = results::read_subbasins(context.model);
  context.observation_files = hydrograph_observation_files(context.model);
  // The gauge is chosen before any section, so that one the model does not have is refused.
  const auto requested = results::requested_gauge(options.gauge);
  // With neither hydrograph columns nor a requested gauge there is nothing to choose, and the
  // report goes on without one. A request that yields no gauge is an error, and as this block
  // stands outside the try blocks, that error reaches the caller.
  if (!context.hydrographs->columns.empty() || requested) {
    const auto& subbasins = context.subbasins;
    context.gauge = results::choose_gauge(results::table_gauges(*context.hydrographs, subbasins), subbasins, requested);
    if (requested && !context.gauge)
      throw AppError::bad_request("This model has no run hydrographs yet, so no gauge can be chosen: run it first.");
  }
  // Observed pairs are read only when there are simulated columns to set them against, so a model
  // without a run does not record a failure here.
  if (!context.hydrographs->columns.empty()) {
    try {
      context.pairs = calibration::read_calibration_pairs(inputs.projects, project_id);
    } catch (...) {
      context.pairs_failure = logged_failure("data", "the observed series", std::current_exception());
    }
  }
  // An analysis sent with the request takes the place of the stored one, which is then not read at
  // all. The two fail differently: an exception from reading the sent one ends the report, while
  // one from the stored analysis is kept in sensitivity_failure and the rest goes on.
  if (sensitivity && sensitivity->is_object()) {
    context.sensitivity = calibration::sensitivity::read_sensitivity(sensitivity->as_object());
    context.sensitivity_result = sensitivity->as_object();
  } else {
    try {
      const auto stored = calibration::sensitivity::latest_sensitivity(inputs.projects, project_id);
      if (stored.is_object()) {
        context.sensitivity = calibration::sensitivity::read_sensitivity(stored.as_object());
        context.sensitivity_result = stored.as_object();
      }
    } catch (...) {
      context.sensitivity_failure = logged_failure("sensitivity", "reading the stored analysis", std::current_exception());
    }
  }
  return context;
}

// An absent list means the type's defaults, while an empty one selects nothing. Since assemble()
// asks this once for each catalogue entry, an id named twice selects its section once, and an id
// outside the catalogue has no effect.
bool requested(const CatalogueEntry& entry, ReportType type, const std::optional<std::vector<std::string>>& sections) {
  const auto& ids = sections ? *sections : type.default_sections();
  return std::find(ids.begin(), ids.end(), entry.id) != ids.end();
}

// A requested section without content keeps its heading, with its reason as its text.
report_documents::Section section_of(const CatalogueEntry& entry, SectionResult result) {
  if (auto* reason = std::get_if<std::string>(&result))
    return {std::string(entry.id), std::string(entry.label), {Block::text(std::move(*reason))}};
  return {std::string(entry.id), std::string(entry.label), std::move(std::get<std::vector<Block>>(result))};
}

json::object section_record(const CatalogueEntry& entry, const SectionResult& result) {
  const auto* reason = std::get_if<std::string>(&result);
  json::object record;
  record["id"] = entry.id;
  record["label"] = entry.label;
  record["description"] = entry.description;
  record["available"] = reason == nullptr;
  // Written as null for an available section, so the record has the same keys in both cases.
  record["reason"] = reason ? json::value(*reason) : json::value(nullptr);
  return record;
}

void recolour(Document& document, const std::vector<std::string>& chart_colors) {
  // An empty palette leaves the charts in the colours they have.
  const auto palette = report_documents::parse_palette(chart_colors);
  if (palette.empty()) return;
  for (auto& section : document.sections)
    for (auto& block : section.blocks)
      if (auto* chart = std::get_if<Chart>(&block.content)) chart->recolour(palette);
}

// The title the user gave, else none.
std::optional<std::string> given_title(const std::optional<std::string>& title) {
  // A title made up of blanks counts as not given, so the default title is used and the file is
  // named by the report type.
  const auto trimmed = title ? text::trim(*title) : std::string_view{};
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The footer's share of a name: the footer keeps to one line beside the page number.
constexpr std::size_t kFooterCharacters = 40;

// "Nith – technical report": the model's name before the type's.
std::string default_title(std::string_view model, ReportType type) {
  std::string label(type.label());
  // The label follows the model's name in mid-title, so its capital is lowered: "Executive
  // summary" becomes "executive summary". Without a model name the label stands alone and keeps
  // its capital.
  if (!label.empty() && label[0] >= 'A' && label[0] <= 'Z') label[0] = static_cast<char>(label[0] - 'A' + 'a');
  return model.empty() ? std::string(type.label())
                       : fmt::format("{} \u2013 {}", report_documents::shortened(model, report_documents::kShownNameCharacters), label);
}

// The title, subtitle and footer: the project's name cut to what each holds, the day of writing.
void name_document(Document& document, const project_store::Project& project, ReportType type,
                   const std::optional<std::string>& title) {
  // A given title may take 128 characters (2 * 64). In the default title the limit of 64 applies
  // to the model's name alone, and the label follows in full.
  const auto given = given_title(title);
  // A title the user wrote is the report's own words: room for a sentence, not for pages.
  document.title = given ? report_documents::shortened(*given, 2 * report_documents::kShownNameCharacters)
                         : default_title(project.name, type);
  // The day is taken once, so that the subtitle and the footer cannot differ when a report is made
  // around midnight.
  const std::string today = timefmt::date_utc(timefmt::now());
  const std::string name = report_documents::shortened(project.name, report_documents::kShownNameCharacters);
  // "custom" says nothing of the model: it is what a model opened from a folder is.
  const bool typed = !project.model_type.empty() && !text::iequals_ascii(project.model_type, "custom");
  document.subtitle = typed ? fmt::format("{} \u00b7 {} model \u00b7 generated {}", name,
                                          report_documents::shown_name(project.model_type), today)
                            : fmt::format("{} \u00b7 generated {}", name, today);
  document.footer = fmt::format("{} \u00b7 {}", report_documents::shortened(project.name, kFooterCharacters), today);
}

// The findings of an executive summary, before the first section.
constexpr std::string_view kSummaryId = "summary";

}  // namespace

// The order here is the order of the sections in a report, because assemble() walks this list and
// not the one in the request. The ids are those that requests and ReportType::default_sections()
// name, so an id changed here has to change there too.
const std::vector<CatalogueEntry>& catalogue() {
  static const std::vector<CatalogueEntry> entries{
      {"overview", "Project and model", "Simulation period, time step, processes, subbasins and HRUs"},
      {"data", "Data", "Forcing and observed-flow coverage"},
      {"performance", "Performance", "Scores by subbasin and period, with hydrograph and flow-duration charts"},
      {"water_balance", "Water balance", "Inputs, outputs, storage change and closure error"},
      {"calibration", "Calibration", "Algorithm, best parameters and convergence"},
      {"sensitivity", "Sensitivity", "Which parameters move the fit most"},
      {"scenarios", "Scenarios", "Scenario list and the latest batch"},
      {"warnings", "Model warnings", "Errors and warnings Raven reported"},
  };
  return entries;
}

Assembled assemble(const SectionInputs& inputs, std::string_view project_id, ReportType report_type,
                   const std::optional<std::vector<std::string>>& sections, const std::optional<std::string>& title,
                   const report_documents::ReportOptions& options, const std::optional<json::value>& sensitivity) {
  const project_store::Project project = inputs.projects.load(project_id);
  SectionContext context = read_context(inputs, project_id, options, sensitivity);
  // Set ahead of the loop, since build_section and sections::summary both work from this context.
  context.summary = report_type == ReportType::Executive;

  Assembled out;
  out.run_state = context.run_state;
  std::vector<report_documents::Section> chosen;
  for (const auto& entry : catalogue()) {
    // Every section is built, requested or not, because the catalogue states for each whether it
    // is available and, if not, why. The record has to be made before section_of, which moves the
    // blocks or the reason out of `result`.
    SectionResult result = build_section(context, entry.id);
    out.catalogue.emplace_back(section_record(entry, result));
    if (requested(entry, report_type, sections)) chosen.push_back(section_of(entry, std::move(result)));
  }
  // The notice and the findings are added only beside chosen sections. With nothing chosen the
  // document keeps no sections at all, which is what generate() tests for. The findings go in
  // first, so they stand above the chosen sections.
  if (!chosen.empty()) {
    out.document.notice = context.run_state.notice();
    if (auto findings = sections::summary(context); !findings.empty())
      out.document.sections.push_back({std::string(kSummaryId), "Summary", std::move(findings)});
    for (auto& section : chosen) out.document.sections.push_back(std::move(section));
  }
  // Runs once all sections are in the document, so charts among the findings take the palette too.
  recolour(out.document, options.chart_colors);
  name_document(out.document, project, report_type, title);
  return out;
}

// The templates are keyed by the strings ReportType::from_key accepts, so a client can send a key
// back as "report_type".
json::object templates() {
  json::object types;
  for (const ReportType type : ReportType::all()) {
    json::array ids;
    for (const auto& id : type.default_sections()) ids.emplace_back(id);
    json::object entry;
    entry["name"] = type.label();
    entry["sections"] = std::move(ids);
    types[type.key()] = std::move(entry);
  }
  json::object answer;
  answer["success"] = true;
  answer["templates"] = std::move(types);
  return answer;
}

// Choosing no section is no error here, unlike in generate(): the answer then holds a document
// without sections, and the catalogue still lists what could be chosen.
json::object preview(const SectionInputs& inputs, const report_documents::PreviewRequest& request) {
  auto assembled = assemble(inputs, request.project_id, request.report_type, request.sections, request.title,
                            request.options, request.sensitivity);
  json::object answer;
  answer["success"] = true;
  answer["document"] = assembled.document.to_json();
  answer["sections"] = std::move(assembled.catalogue);
  answer["run_state"] = assembled.run_state.to_json();
  return answer;
}

std::string report_file_name(std::string_view project_name, std::string_view title, ReportType report_type,
                             Format format) {
  // The first eight characters of a new UUID tell apart reports with the same project and title,
  // so a second one gets a file name of its own.
  const std::string random = ids::new_uuid().substr(0, 8);
  // A title may leave nothing once it is made into a slug; the type's key then stands in, so that
  // the middle part of the name is not empty.
  std::string title_part = project_store::slugify(title);
  if (title_part.empty()) title_part = report_type.key();
  return fmt::format("{}-{}-{}.{}", project_store::slugify(project_name), title_part, random, format.extension());
}

json::object generate(const SectionInputs& inputs, const report_documents::ReportRequest& request) {
  // Loaded here for the file's name; assemble() loads the project again for its own use.
  const project_store::Project project = inputs.projects.load(request.project_id);
  auto assembled = assemble(inputs, request.project_id, request.report_type, request.sections, request.title,
                            request.options, request.sensitivity);
  // The screen shows the preview's days in the user's format; the file is written in it.
  report_documents::localise_dates(assembled.document, inputs.date_format);
  // This comes before the folder and the file are made, so a refused request leaves neither
  // behind. A section without content still enters the document with its reason, so the list is
  // empty only when no catalogue id was selected, as with "sections": [].
  if (assembled.document.sections.empty())
    throw AppError::bad_request("Choose at least one section that has content.");

  const fs::path folder = reports_dir(inputs.projects, request.project_id);
  inputs.projects.env().make_folder(folder);
  // The file goes by the title the user gave, else by the report's type, as before.
  const std::string name =
      report_file_name(project.name, given_title(request.title).value_or(std::string(request.report_type.label())),
                       request.report_type, request.format);
  const auto size = write_report_file(inputs.projects.env(), assembled.document, request.format, folder / name);

  json::object answer;
  answer["success"] = true;
  // Only the bare name is returned, without its folder. It ends in format.extension(), which
  // Format::from_filename turns back into the same format.
  answer["filename"] = name;
  answer["size"] = size;
  answer["format"] = request.format.extension();
  return answer;
}

}  // namespace tolvane::reporting
