#pragma once
// The services on a project's stored data files (time series, quality check and metrics)
// and the one-step import, which stores one time-stamp and value column of an upload as a
// stored series file with its provenance record and answers with a quality report.
#include "core/json.hpp"
#include "services/data_pipeline/data_folder.hpp"
#include "services/data_pipeline/dataset.hpp"
#include "services/tabular/series.hpp"

#include <string>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::data_quality {

// The two columns a request names; absent fields keep these defaults.
struct SeriesColumns {
  std::string timestamp_col = "timestamp";
  std::string value_col = "value";
};

// The named columns' points in time order. Throws AppError (BadRequest) for a column that
// is not a header, or when no row has a readable time stamp.
std::vector<tabular::Point> points(const tabular::Table& table, const SeriesColumns& columns);
// The points of a stored file, found through data_pipeline::find_data_file.
std::vector<tabular::Point> read_series(const project_store::ProjectStore& store, std::string_view project_id,
                                        std::string_view file_name, const SeriesColumns& columns);

// {"timestamps", "values", "variable"}.
json::object timeseries(const project_store::ProjectStore& store, std::string_view project_id, std::string_view file_name,
                        const SeriesColumns& columns);
// {"project_id", "status", "message", "report"}, the report with at most 200 issues.
json::object quality_check(const project_store::ProjectStore& store, std::string_view project_id, std::string_view data_file,
                           const SeriesColumns& columns);
// Counts, every outlier position, the gaps, statistics and advice.
json::object quality_metrics(const project_store::ProjectStore& store, std::string_view project_id, std::string_view file_name,
                             const SeriesColumns& columns);

// The stem an upload is stored under: "Bow River" for "C:\data\Bow River.xlsx"; "data"
// when there is none or it holds ":".
std::string import_stem(std::string_view filename);
// The shortest decimal text that reads back to the value, never in exponent form.
std::string plain_decimal(double value);

// What the writes of an import hold (the program's write lock, the project's gate), taken
// once the upload is parsed and let go when they are done: a long parse waits on no lock.
using HoldForWrite = std::function<std::shared_ptr<void>()>;

json::object import_file(const project_store::ProjectStore& store, std::string_view project_id, std::string_view filename,
                         std::string_view bytes, const data_pipeline::ImportOptions& options,
                         const data_pipeline::NowFn& now = timefmt::now, const HoldForWrite& hold_for_write = nullptr);

}  // namespace tolvane::data_quality
