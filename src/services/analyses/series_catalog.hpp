#pragma once
// Every series of a project that the analysis views can choose from, and every pairing of
// an observed with a simulated series. A pair names its two series by id and carries its
// number of aligned points; the values themselves are sent once, with the series, and the
// interface aligns a chosen pair from them (same rule as hydrograph_csv::aligned_pairs).
#include "services/hydrograph_csv/hydrograph_csv.hpp"

#include <string>
#include <string_view>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::analyses {

// {"project_id", "series", "pairs", "groups", "presets"} of a table, as JSON text: the
// answer grows with series × rows, so it is written without a value tree. The series of a
// very large table are thinned for display (results::thinned_for_display), each then with
// "thinned": true and "full_count"; a pair's "aligned_count" is that of the whole table.
std::string series_catalog_of(std::string_view project_id, const hydrograph_csv::Table& table);

// The same over the project's hydrographs, or, when there are none, over the model
// folder's observed input series; the errors of the hydrograph reading.
std::string series_catalog(const project_store::ProjectStore& store, std::string_view project_id);

}  // namespace tolvane::analyses
