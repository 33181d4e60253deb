#pragma once
// The eight report sections: each builder turns what the project, its last run and its kept
// analyses hold into blocks, or says in one sentence why the section has nothing to show.
// Builders read files only; a reader that fails becomes the section's reason, never an
// error of the report.
#include "app_state.hpp"
#include "services/calibration/sensitivity/store.hpp"
#include "services/report_documents/document.hpp"
#include "services/reporting/run_state.hpp"
#include "services/results/gauges.hpp"
#include "services/results/metrics.hpp"
#include "services/results/output_tables.hpp"

#include <exception>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvane::reporting {

// What every builder of one report sees, read once by assembly.
struct SectionContext {
  const AppState& state;
  std::string project_id;
  results::SharedTable hydrographs;  // the run's series; a table without columns when they cannot be read
  results::PeriodMetrics metrics;    // whole-run fit metrics; none when they cannot be computed
  std::optional<calibration::SensitivityReading> sensitivity;
  bool include_charts = true;
  bool include_tables = true;
  RunState run_state;                   // default: no run, until assembly reads it
  std::optional<results::Gauge> gauge;  // the gauge the charts show (no columns); none without one
  bool summary = false;                 // an executive summary: the overview without its process table
  // Why the run's series or scores could not be read, when a reader failed on them.
  std::optional<std::string> run_read_failure;
  std::optional<std::string> sensitivity_failure;  // why the stored analysis could not be read
};

// The section's blocks in reading order, or the reason it has none.
using SectionResult = std::variant<std::vector<report_documents::Block>, std::string>;

// The section of that catalogue id ("Unknown section {id}." for any other id).
SectionResult build_section(const SectionContext& context, std::string_view id);

// The model file "{primary .rvi stem}.{extension}" of the project's model folder; none when
// the stem, the folder or the file cannot be had, or the file is not UTF-8 text.
std::optional<std::string> read_model_file(const SectionContext& context, std::string_view extension);

// The trimmed data rows of every block of a Raven text file opened by `start` and closed
// by `end` (keywords compared without letter case); lines of the block whose first token
// begins with ":" (":Attributes", ":Units") are not rows.
std::vector<std::string_view> block_rows(std::string_view text, std::string_view start, std::string_view end);

// The formatted value of the metric named `name` ("NSE", "R2") in a list of fit metrics,
// matching names upper-cased with "²" read as "2" and spaces and hyphens as "_"; "—" when
// the list holds no value of that name.
std::string metric_cell(const results::FitMetrics& metrics, std::string_view name);

// Shared wording of the sections.
namespace section_text {
inline constexpr std::string_view kDash = "\u2014";
// "{start} to {end}".
std::string period(std::string_view start, std::string_view end);
// A section about the last run: none when there is one to report on, else the reason.
std::optional<std::string> missing_run(const SectionContext& context);
// The blocks, opened by the note that the run is older than the model files when it is.
std::vector<report_documents::Block> with_run_note(const SectionContext& context,
                                                   std::vector<report_documents::Block> blocks);
// The reason a failed reader gives: the text the API would send as "detail".
std::string failure_text(std::exception_ptr error);
// The failure_text of a reader that failed on one part of a section, logged with the
// section and the part so that an emptied section leaves a trace.
std::string logged_failure(std::string_view section, std::string_view part, std::exception_ptr error);
// A note that a part of the section could not be made: "{part} could not be made: {cause}".
report_documents::Block failure_note(std::string_view part, std::string_view cause);
}  // namespace section_text

// The builders, one per catalogue id.
namespace sections {
SectionResult overview(const SectionContext& context);
SectionResult data(const SectionContext& context);
SectionResult performance(const SectionContext& context);
SectionResult water_balance(const SectionContext& context);
SectionResult calibration(const SectionContext& context);
SectionResult sensitivity(const SectionContext& context);
SectionResult scenarios(const SectionContext& context);
SectionResult warnings(const SectionContext& context);
}  // namespace sections

}  // namespace tolvane::reporting
