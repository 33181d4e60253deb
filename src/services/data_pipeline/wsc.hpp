#pragma once
// Hydrometric exports (a date column, one column of daily flow or water level, often the
// station number and name) into one observed series.
#include "services/data_pipeline/dataset.hpp"
#include "services/tabular/table.hpp"

#include <string_view>

namespace tolvane::data_pipeline {

// One "HYDROGRAPH" (m3/s) or "STAGE" (m) observation series. Reads the options'
// `timestamp_col` and `value_col`. Throws AppError (BadRequest) when there is no
// time-stamp column, no flow or level column, or rows of several parameters.
Dataset normalize_wsc(const tabular::Table& table, std::string_view file_name, const ImportOptions& options);

}  // namespace tolvane::data_pipeline
