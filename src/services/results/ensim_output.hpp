#pragma once
// Raven's output written as EnSim tables (:WriteEnsimFormat): <run>_Hydrographs.tb0,
// <run>_WatershedStorage.tb0 and the custom outputs, read into the tables their CSV forms
// give, so that every reader of the CSV output reads these alike.
#include "services/hydrograph_csv/hydrograph_csv.hpp"
#include "services/results/gauges.hpp"
#include "services/results/observation_weights.hpp"

#include <filesystem>
#include <string_view>
#include <vector>

namespace tolvane::results {

// Whether a file is an EnSim table by its name (".tb0", ASCII case ignored).
bool is_ensim_file(const std::filesystem::path& file);

// The table of an EnSim output's text: a row's stamp as the CSV form writes it (from
// :StartTime and :DeltaT, or from the row's own date column), every other column named
// "<name> [<unit>]" as in the CSV form. A first row that is the initial state (Raven writes
// "0.0" in its rate columns, where its CSV writes "---") has no rates; under
// :SuppressOutputICs the first row is the first step's and keeps them. A text without
// :EndHeader gives a table whose header_line is false.
hydrograph_csv::Table parse_ensim_output(std::string_view text, std::string_view source);
// The same read from a file: the Io error of an unreadable or non-UTF-8 one.
hydrograph_csv::Table read_ensim_output(const std::filesystem::path& file);

// The hydrograph table of an EnSim output in the form of Raven's CSV: each "Q_<id>"
// column named after its subbasin ("Sub36 [m3/s]", "ID=36 [m3/s]" for one without a
// name), its observed column from the model's observations put after it ("Sub36
// (observed) [m3/s]", the observation of the step that ends at the row's stamp, as Raven's
// CSV shows it, none on an initial-state row). Raven's EnSim table names every subbasin but
// its rows hold only the gauged ones: those values go to the gauged subbasins, in the order
// of :SubBasins.
hydrograph_csv::Table ensim_hydrographs_as_csv(const hydrograph_csv::Table& raw, const std::vector<Subbasin>& subbasins,
                                               const std::vector<ObservationSeries>& observations);

}  // namespace tolvane::results
