#pragma once
// A project's hydrographs: Raven's hydrograph file in the output folder, with the model
// folder's observations put in front when the file has no observed column.
#include "core/json.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"
#include "services/results/output_tables.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::results {

// The hydrograph file of an output folder: "Hydrographs.csv", "hydrographs.csv",
// "Hydrograph.csv", "watershed_Hydrographs.csv", else the first name by byte order that
// contains "hydrograph" and ends with ".csv" (ASCII case ignored); the same names ending
// ".tb0" for Raven's EnSim output, which is taken where there is no CSV or where it was
// written after it (Raven leaves the files of an earlier run in place). Never fails.
std::optional<std::filesystem::path> find_hydrograph_file(const std::filesystem::path& output_dir);
// Of an output's CSV and EnSim file, the one there is, or the EnSim one when it is newer.
std::optional<std::filesystem::path> newer_output_form(std::optional<std::filesystem::path> csv,
                                                       std::optional<std::filesystem::path> tb0);

// The folder a project's results are read from: its output folder, whose own files are the
// last completed run's (a run writes into a folder of its own inside it: execution/run_output.hpp).
std::filesystem::path results_dir(const project_store::ProjectStore& store, std::string_view project_id);

// The typed series of the project (empty without a hydrograph file), shared with the other
// readers of the unchanged file; the errors of the project store, the Io error of an
// unreadable file and PayloadTooLarge for one too large to read.
SharedTable read_hydrograph_table(const project_store::ProjectStore& store, std::string_view project_id);
// The run's time step in minutes, from its stamps after the initial state; none when they
// cannot be read. Counts of the run's records are named by it (days, "hourly steps").
std::optional<long> step_minutes(const hydrograph_csv::Table& table);
// The same as the JSON series list the hydrographs route answers.
json::array read_hydrographs(const project_store::ProjectStore& store, std::string_view project_id);
// The same list as JSON text in pieces, written without a value tree (the hydrographs
// answer; the pieces joined are the text). A very large table is sent thinned for display,
// each series saying so (results::thinned_for_display).
TextParts hydrographs_text(const project_store::ProjectStore& store, std::string_view project_id);

}  // namespace tolvane::results
