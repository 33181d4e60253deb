#pragma once
// A project's data folder "data" and the stored series file kept in it: a two-column
// table "timestamp,value" with LF line ends, one line per point in time order.
#include "core/time.hpp"
#include "services/data_pipeline/dataset.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::data_pipeline {

// The clock the provenance records read their import time from; tests pass a fixed one.
using NowFn = std::function<timefmt::TimePoint()>;

// workspace/"data", created with missing parents; throws AppError (Io) when it cannot be.
std::filesystem::path data_dir(const project_store::ProjectStore& store, std::string_view project_id);

// The path with the workspace removed from its front (the whole path when it lies
// elsewhere), invalid UTF-8 replaced and "\" turned into "/".
std::string workspace_relative_text(const std::filesystem::path& path, const std::filesystem::path& workspace);

// The one gate for data file names a user typed or picked: a bare name (no "/", "\",
// "..", not empty) is refused before the project is looked up, then looked for as a
// regular file in workspace/data, the model folder, workspace/input and the workspace.
std::filesystem::path find_data_file(const project_store::ProjectStore& store, std::string_view project_id,
                                     std::string_view filename);

// A stored data file read as a table: an EnSim table (.tb0) through its header (a
// "timestamp" column, then its :ColumnName columns), anything else as tabular::read_path
// reads it. Throws AppError (BadRequest) for a .tb0 whose header does not date its rows.
tabular::Table read_data_table(const std::filesystem::path& path);

// The points of a table file: the "timestamp" and "value" columns (exact, then in any
// case), else the suggested ones. Throws AppError (BadRequest) without a value column or
// without a readable time stamp.
std::vector<Point> load_series(const std::filesystem::path& path);

// The text of a stored series file, values written with raven_text::format_value.
std::string stored_series_text(const std::vector<Point>& points);

// The stems the dataset's series are stored under: the stem itself for a single series,
// else "{stem}_{variable}" in lower case per series ("_2", "_3", ... on a repeated variable).
std::vector<std::string> stored_series_stems(const Dataset& dataset, std::string_view stem);

// Stores every series of the dataset as data/{series stem}.csv with its provenance record
// and returns the stored files' paths in series order. The stem must be a bare name
// (callers pass a slug).
std::vector<std::filesystem::path> save_normalized_csv(const project_store::ProjectStore& store, std::string_view project_id,
                                                       const Dataset& dataset, std::string_view stem,
                                                       const NowFn& now = timefmt::now);

// A non-empty stem of ASCII letters, digits and "_": "Bow River (Banff)" gives
// "Bow_River__Banff"; "station" when nothing is left.
std::string slug(std::string_view text);

// The points in time order, one per time stamp (the last one given wins), and how many
// were dropped.
std::pair<std::vector<Point>, std::size_t> dedupe(const std::vector<Point>& points);

}  // namespace tolvane::data_pipeline
