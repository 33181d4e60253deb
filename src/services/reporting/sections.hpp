#pragma once
// The eight report sections: each builder turns what the project, its last run and its kept
// analyses hold into blocks, or says in one sentence why the section has nothing to show.
// Builders read files only; a reader that fails becomes the section's reason, never an
// error of the report; a fault that is no reader's fails the report (logged_failure).
#include "services/analyses/water_balance.hpp"
#include "services/calibration/pairs.hpp"
#include "services/calibration/sensitivity/store.hpp"
#include "services/model_reader/model_reader.hpp"
#include "services/report_documents/document.hpp"
#include "services/reporting/run_state.hpp"
#include "services/reporting/section_inputs.hpp"
#include "services/reporting/step_days.hpp"
#include "services/results/gauges.hpp"
#include "services/results/metrics.hpp"
#include "services/results/output_tables.hpp"

#include <exception>
#include <filesystem>
#include <memory>
#include <utility>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvane::reporting {

// What every builder of one report sees, read once by assembly.
struct SectionContext {
  const SectionInputs& inputs;
  std::string project_id;
  results::SharedTable hydrographs;  // the run's series; a table without columns when they cannot be read
  results::PeriodMetrics metrics;    // whole-run fit metrics; none when they cannot be computed
  std::optional<calibration::sensitivity::SensitivityReading> sensitivity;
  bool include_charts = true;
  bool include_tables = true;
  RunState run_state;                   // default: no run, until assembly reads it
  std::optional<results::Gauge> gauge;  // the gauge the charts show (no columns); none without one
  bool summary = false;                 // an executive summary: the overview without its process table
  // Why the run's series or scores could not be read, when a reader failed on them.
  std::optional<std::string> run_read_failure;
  std::optional<std::string> sensitivity_failure;  // why the stored analysis could not be read
  std::optional<json::object> sensitivity_result;  // the analysis's result object, as stored or sent
  std::vector<results::Subbasin> subbasins;        // the model's subbasins, for naming gauges
  calibration::CalibrationPairs pairs;             // the observed series with their files
  std::optional<std::string> pairs_failure;        // why they could not be read
  model_reader::Model model;  // the files Raven reads; none when the model folder is gone
  // The model's observation file of each subbasin's observed flow (subbasin id, file name).
  std::vector<std::pair<std::string, std::string>> observation_files;
  // The run's time step in minutes, which names counts of its records; none when unknown.
  std::optional<long> step_minutes;
  // The days the run's rows simulate, read only for a step shorter than a day.
  std::shared_ptr<const StepDays> step_days;
};

// The files Raven reads a block ":ObservationData HYDROGRAPH <subbasin>" from, by subbasin
// (the first file of each), by their file names.
std::vector<std::pair<std::string, std::string>> hydrograph_observation_files(const model_reader::Model& model);

// The section's blocks in reading order, or the reason it has none.
using SectionResult = std::variant<std::vector<report_documents::Block>, std::string>;

// The section of that catalogue id ("Unknown section {id}." for any other id).
SectionResult build_section(const SectionContext& context, std::string_view id);

// The lines Raven reads as the project's .rvi, comments cut: its own, with those of the
// files it redirects to in place (model_reader::rvi_lines); none when its model can't be read.
std::optional<std::string> rvi_text(const SectionContext& context);

// The formatted value of the metric named `name` ("NSE", "R2") in a list of fit metrics,
// matching names upper-cased with "²" read as "2" and spaces and hyphens as "_"; "—" when
// the list holds no value of that name. A score of a subset of the days says how many
// beside it: "-1.99 (7,139 d)".
std::string metric_cell(const results::FitMetrics& metrics, std::string_view name, std::optional<long> step_minutes);
// " on the 7,139 days both flows are above zero" after a sentence's score of a pair's subset
// of the days (by its exact name, "LOG_NSE"); empty for a score of every pair.
std::string subset_days(const SectionContext& context, const results::PairScore& pair, std::string_view name);

// Shared wording of the sections.
namespace section_text {
inline constexpr std::string_view kDash = "\u2014";
inline constexpr std::string_view kFlowUnit = "m\u00b3/s";
// "{start} to {end}".
std::string period(std::string_view start, std::string_view end);
// A section about the last run: none when there is one to report on, else the reason.
std::optional<std::string> missing_run(const SectionContext& context);
// The reason a failed reader gives: the text the API would send as "detail".
std::string failure_text(std::exception_ptr error);
// The failure_text of a reader that failed on one part of a section, logged with the
// section and the part so that an emptied section leaves a trace. A failure that is no
// reader's (out of memory, a fault of the program) fails the whole report instead: an
// Internal AppError "The report could not be made: {part} failed, …".
std::string logged_failure(std::string_view section, std::string_view part, std::exception_ptr error);
// A note that a part of the section could not be made: "{part} could not be made: {cause}".
report_documents::Block failure_note(std::string_view part, std::string_view cause);
// A gauge by its subbasin's name and id: "Sub43 (subbasin 43)", "subbasin 43" without a name.
std::string gauge_name(const SectionContext& context, std::string_view subbasin_id);
// Where a gauge's observations come from: the observation file of its observed series,
// else its station as Raven's output names it; none without observations.
std::optional<std::string> observation_source(const SectionContext& context, std::string_view subbasin_id);
// The file a pair's observations come from (its name alone), else observation_source of
// its gauge.
std::optional<std::string> pair_source(const SectionContext& context, const std::optional<std::string>& observed_file,
                                       std::string_view subbasin_id);
// "Sub43 (subbasin 43), observed flows from NewHamburgObservedFlows.rvt".
std::string gauge_with_source(const SectionContext& context, std::string_view subbasin_id);
}  // namespace section_text

// The pair the report's charts and summary judge: the chosen gauge's, else the first; null
// without a scored pair.
const results::PairScore* chosen_pair(const SectionContext& context);

// The flow exceeded 95 % of the time of the observed and the simulated series of a pair,
// over the days its scores are over (both flows, weight not 0), as the flow indicators
// compute it.
struct LowFlows {
  double observed = 0;
  double simulated = 0;
  // (simulated - observed) / observed in percent; NaN for an observed 0.
  double error_percent() const;
};
std::optional<LowFlows> low_flows(const SectionContext& context, const results::PairScore& pair);

// A count of the run's rows in a sentence: "7,139 days", "45,072 hourly steps on 1,880 days".
std::string records_text(const SectionContext& context, const std::vector<std::size_t>& rows);
// The rows a pair's scores are over (both flows, weight not 0) and those with both flows,
// counted as records_text counts them.
struct PairRecords {
  std::string scored, paired;
};
PairRecords pair_records(const SectionContext& context, const results::PairScore& pair);
// `count` rows of a pair's scored ones where both flows are above zero (LOG_NSE's), so counted.
std::string positive_records(const SectionContext& context, const results::PairScore& pair, std::size_t count);

// What a hydrologist checks first in a water balance: how far it closes and which stores
// went below zero.
struct BalanceChecks {
  struct NegativeStore {
    std::string name;
    double final = 0, lowest = 0;
    std::size_t days_below = 0, days = 0;  // the rows below zero, the rows with a value
    std::size_t dates = 0;                 // the days those rows with a value fall on
  };
  std::optional<double> years;           // the run's length, from its start to its last step's end
  // mm: the balance's one error (analyses::BalanceError): Raven's own where it wrote its
  // MB Error or its Total, raven_error false where it is left over by the store columns.
  std::optional<double> closure_error;
  bool raven_error = true;
  std::optional<double> closure_share;   // the error over the cumulative inputs
  std::optional<double> net_inputs;      // mm, inputs less outflow and losses
  std::optional<double> stored_change;   // mm, the change of the stores and of glacier ice
  std::vector<NegativeStore> negative;   // the stores with a day below zero
  bool closes() const;                   // within kClosureTolerance of the inputs
};
inline constexpr double kClosureTolerance = analyses::kClosureTolerance;
BalanceChecks balance_checks(const analyses::WaterBalance& balance);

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
// Not in the catalogue: the findings an executive summary opens with; none for another
// report or without a run.
std::vector<report_documents::Block> summary(const SectionContext& context);
}  // namespace sections

}  // namespace tolvane::reporting
